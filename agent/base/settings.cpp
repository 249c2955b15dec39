/*
 * Turns a "key = value" text into checked AgentSettings, after looking at who else may read or
 * change the file. LoadAgentSettings reads the file, has ParseIni build a map and hands it to a
 * Loader, which looks up, converts and checks single settings. Checking goes on after a failed
 * setting, but the shared error text keeps the first message, so it must be empty when a Loader
 * starts. LoadTlsCredentials sends two given paths through the same Loader for settings that name
 * no TLS files.
 */
#include "base/settings.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "base/secure_text.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/own_folder.h"
#include "platform/path_text.h"
#include "platform/process_control.h"

namespace zk {
namespace {

// Also drops the carriage return that std::getline leaves on a CRLF line; a blank text gives an
// empty one. The casts are needed because std::isspace is undefined for negative char values.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A file that holds a secret of the deployment must not be readable by
// other accounts of the machine; an empty text when it is private. The
// access is the opened file's, as the platform reports it (std::filesystem's
// permissions on Windows only mirror the read-only attribute).
std::string ExposedFileProblem(const std::filesystem::path& path, const platform::FileAccess& access) {
  // 044 holds the read bits of group and others: 0640 & 044 is 040 and is refused, while 0600
  // gives 0.
  if ((access.mode & 044) == 0) return {};
  return path.string() + " is readable by other users; make it private to its owner (chmod 600)";
}

// Settings choose the origins the agent serves and the keys it uses: neither
// the file nor its folder may be changeable by anyone but root or this user
// (for the bank's file, root; or this user, for a copy of the program
// unpacked into a folder of their own). An empty text when nobody else can.
std::string ChangeableFileProblem(const std::filesystem::path& path, const platform::FileAccess& access,
                                  SettingsFile kind) {
  auto trusted = [](uint32_t owner) { return owner == platform::kRootUserId || owner == platform::EffectiveUserId(); };
  const char* rule = kind == SettingsFile::Bank ? "; it must be owned by root and writable by nobody else"
                                                : "; it must be your own and writable by you only (chmod go-w)";
  // 022 holds the write bits of group and others: 0644 passes, 0664 does not. The owner counts
  // too, since an owner can change the mode.
  if (!trusted(access.ownerUid) || (access.mode & 022) != 0)
    return path.string() + " may be changed by other users" + rule;
  std::error_code ec;
  // Whoever can write the folder can replace the file in it. The path is made absolute first
  // because a bare "agent.conf" has an empty parent_path.
  const std::filesystem::path folderPath = std::filesystem::absolute(path, ec).parent_path();
  auto folder = platform::AccessOf(folderPath);
  if (!folder || !trusted(folder->ownerUid) || (folder->mode & 022) != 0)
    return folderPath.string() + " may be changed by other users" + rule;
  return {};
}

bool Printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

class Loader {
 public:
  Loader(const std::map<std::string, std::string>& values, std::filesystem::path base, std::string& error)
      : values_(values), base_(std::move(base)), error_(error) {}

  bool Fail(const std::string& key, const std::string& why) {
    if (error_.empty()) error_ = key + ": " + why;
    return false;
  }

  // An empty value counts as absent, so "blob_key =" is reported as missing. The pointer leads
  // into the map, which must outlive its use.
  const std::string* Get(const std::string& key) {
    auto it = values_.find(key);
    if (it == values_.end() || it->second.empty()) return nullptr;
    return &it->second;
  }

  bool Required(const std::string& key, std::string& out) {
    const std::string* v = Get(key);
    if (!v) return Fail(key, "missing");
    out = *v;
    return true;
  }

  // Relative names start at base_, not at the working directory: "tls/key.pem" named in
  // /home/u/agent.conf becomes /home/u/tls/key.pem.
  std::filesystem::path Resolve(const std::string& value) {
    std::filesystem::path p = platform::PathFromUtf8(value);  // the file is UTF-8
    return p.is_absolute() ? p : base_ / p;
  }

  bool TextFile(const std::string& key, std::string& out, bool secret = false) {
    std::string name;
    if (!Required(key, name)) return false;
    return ReadText(key, Resolve(name), out, secret);
  }

  bool ReadText(const std::string& key, const std::filesystem::path& path, std::string& out, bool secret) {
    std::vector<uint8_t> bytes;
    WipeOnExit wipeBytes(bytes);
    if (platform::FileSize(path) > static_cast<long long>(kMaxSettingsFileBytes))
      return Fail(key, path.string() + " is too large");
    platform::FileAccess access;
    if (platform::ReadFileWithAccess(path, bytes, access) != platform::ReadResult::Ok || bytes.empty())
      return Fail(key, "cannot read " + path.string());
    if (secret) {
      if (std::string problem = ExposedFileProblem(path, access); !problem.empty()) return Fail(key, problem);
    }
    out.assign(bytes.begin(), bytes.end());
    return true;
  }

  // The key text is used once each backslash-n pair is a line feed; that
  // prepared text and its terminating zero must fit kMaxPemTextBytes.
  bool KeyText(const std::string& key, std::string& out) {
    std::string name;
    if (!Required(key, name)) return false;
    return KeyTextAt(key, Resolve(name), out);
  }

  bool KeyTextAt(const std::string& key, const std::filesystem::path& path, std::string& out) {
    if (!ReadText(key, path, out, true)) return false;
    // Each pair counts as one and its n is skipped: a text of 3610 characters with 11 pairs counts
    // 3599 and fits, while a count of 3600 leaves no room for the terminating zero.
    size_t prepared = out.size();
    for (size_t i = 0; i + 1 < out.size(); ++i)
      if (out[i] == '\\' && out[i + 1] == 'n') --prepared, ++i;
    if (prepared >= kMaxPemTextBytes)
      return Fail(key, "the key text does not fit in 3600 bytes (backslash-n pairs counted as one line feed)");
    return true;
  }

  // exactBytes counts decoded bytes, so blob_key needs 32 hex digits for its 16; 0 accepts any
  // length except none.
  bool Hex(const std::string& key, std::vector<uint8_t>& out, size_t exactBytes = 0) {
    std::string text;
    if (!Required(key, text)) return false;
    if (!DecodeHexBytes(text, out) || out.empty()) return Fail(key, "must be hexadecimal bytes");
    if (exactBytes && out.size() != exactBytes) return Fail(key, "must be " + std::to_string(exactBytes) + " bytes");
    return true;
  }

  bool PrintableText(const std::string& key, std::string& out, size_t length) {
    if (!Required(key, out)) return false;
    if (out.size() != length || !Printable(out))
      return Fail(key, "must be " + std::to_string(length) + " printable ASCII characters");
    return true;
  }

  bool Named(const std::string& key) { return Get(key) != nullptr; }

  void Folder(const std::string& key, std::optional<std::filesystem::path>& out) {
    if (const std::string* v = Get(key)) out = Resolve(*v);
  }

 private:
  const std::map<std::string, std::string>& values_;
  std::filesystem::path base_;
  std::string& error_;
};

}  // namespace

// A later line with the same key replaces the earlier value. Only the first "=" splits, so "a = b
// = c" gives a the value "b = c", and a "#" after a value stays part of it. On failure, the lines
// before the bad one are already in out.
bool ParseIni(const std::string& text, std::map<std::string, std::string>& out, int* badLine) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t.front() == '[' && t.back() == ']') continue;
    auto eq = t.find('=');
    if (eq == std::string::npos || eq == 0) {
      if (badLine) *badLine = number;
      return false;
    }
    out[Trim(t.substr(0, eq))] = Trim(t.substr(eq + 1));
  }
  return true;
}

bool LoadAgentSettings(const std::filesystem::path& file, AgentSettings& out, std::string& error, SettingsFile kind) {
  error.clear();
  // The file holds the blob key: every copy of its text is wiped.
  std::vector<uint8_t> bytes;
  WipeOnExit wipeBytes(bytes);
  platform::FileAccess access;
  if (platform::ReadFileWithAccess(file, bytes, access) != platform::ReadResult::Ok) {
    error = "config: cannot read " + file.string();
    return false;
  }
  // The bank's file is read by every user; a user's own holds the blob key.
  std::string problem = kind == SettingsFile::Bank ? std::string() : ExposedFileProblem(file, access);
  if (problem.empty()) problem = ChangeableFileProblem(file, access, kind);
  if (!problem.empty()) {
    error = "config: " + problem;
    return false;
  }
  std::map<std::string, std::string> values;
  // Declared after values and so destroyed before it: the destructor still finds the map intact
  // and wipes its values on every return below, a parse failure included.
  struct WipeValues {
    std::map<std::string, std::string>& values;
    ~WipeValues() {
      for (auto& [key, value] : values) WipeContainer(value);
    }
  } wipeValues{values};
  std::string text(bytes.begin(), bytes.end());
  WipeOnExit wipeText(text);
  int bad = 0;
  if (!ParseIni(text, values, &bad)) {
    error = "config: line " + std::to_string(bad) + " of " + file.string() + " is not \"key = value\"";
    return false;
  }
  // The returns above leave the caller's object untouched. Starting from a fresh one keeps values
  // of an earlier load from passing as this file's.
  out = AgentSettings{};
  out.file = file;
  Loader load(values, file.parent_path(), error);
  bool ok = true;
  if (kind == SettingsFile::Bank) {
    // Each user's own: never shared through the bank's file.
    for (const char* key : {"tls_certificate_file", "tls_private_key_file"})
      if (load.Named(key)) ok = load.Fail(key, "not a bank setting (each user has a TLS identity of their own)");
    for (const char* key : {"documents_dir", "appdata_dir", "install_dir"})
      if (load.Named(key)) ok = load.Fail(key, "not a bank setting (each user's folders are their own)");
  } else if (load.Named("tls_certificate_file") || load.Named("tls_private_key_file")) {
    // Naming either file makes both required: with only the certificate named, KeyText reports
    // tls_private_key_file as missing. With neither, both texts stay empty.
    ok = load.TextFile("tls_certificate_file", out.certificatePem);
    ok = load.KeyText("tls_private_key_file", out.privateKeyPem) && ok;
  }
  // When Required fails, originSuffix is still empty from the reset and the second branch clears
  // ok. A value that passes is never empty, so ok keeps its state.
  if (load.Required("origin_suffix", out.originSuffix) &&
      (out.originSuffix.size() != kOriginSuffixLength || out.originSuffix[0] != '.'))
    ok = load.Fail("origin_suffix", "must be 19 characters beginning with \".\"");
  else if (out.originSuffix.empty())
    ok = false;
  if (load.Required("home_issuer", out.homeIssuer)) {
    bool digits = out.homeIssuer.size() == kHomeIssuerLength;
    for (char c : out.homeIssuer) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits) ok = load.Fail("home_issuer", "must be 8 digits");
  } else {
    ok = false;
  }
  // The check stands left of && so that it runs even when ok is already false; the other way
  // round, later settings would be skipped.
  ok = load.Hex("blob_key", out.blobKey, kBlobKeyBytes) && ok;
  ok = load.Hex("agent_private_key_blob", out.agentPrivateKeyBlob) && ok;
  ok = load.Hex("server_encryption_key_blob", out.serverEncryptionKeyBlob) && ok;
  ok = load.Hex("server_verification_key_blob", out.serverVerificationKeyBlob) && ok;
  for (size_t i = 0; i < kKeyTableEntries; ++i)
    ok = load.PrintableText("key_table_" + std::to_string(i), out.keyTable[i], kKeyTableEntryLength) && ok;
  ok = load.PrintableText("display_key", out.displayKey, kDisplayKeyLength) && ok;
  ok = load.PrintableText("store_iv", out.storeIv, kIvLength) && ok;
  ok = load.PrintableText("display_iv", out.displayIv, kIvLength) && ok;
  load.Folder("documents_dir", out.documentsDir);
  load.Folder("appdata_dir", out.appDataDir);
  load.Folder("install_dir", out.installDir);
  if (!ok) WipeSettingsSecrets(out);
  return ok;
}

// Adds to settings already loaded: the other fields of out are kept. The empty map and base only
// serve to build the Loader, because both paths are used as given. The key is read even if the
// certificate failed.
bool LoadTlsCredentials(const std::filesystem::path& certificate, const std::filesystem::path& key, AgentSettings& out,
                        std::string& error) {
  error.clear();
  std::map<std::string, std::string> none;
  Loader load(none, {}, error);
  bool ok = load.ReadText("tls_certificate_file", certificate, out.certificatePem, false);
  return load.KeyTextAt("tls_private_key_file", key, out.privateKeyPem) && ok;
}

// Works through a fixed list of fields, so a new secret in AgentSettings is wiped only once it is
// added here. LoadAgentSettings also calls this when a setting fails, as others may be filled by
// then.
void WipeSettingsSecrets(AgentSettings& settings) {
  WipeContainer(settings.blobKey);
  for (auto& entry : settings.keyTable) WipeContainer(entry);
  WipeContainer(settings.displayKey);
  WipeContainer(settings.storeIv);
  WipeContainer(settings.displayIv);
}

}  // namespace zk
