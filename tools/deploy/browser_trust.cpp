#include "browser_trust.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "nss_stores.h"
#include "nss_tool.h"
#include "pem_certificates.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/path_text.h"
#include "trust_state.h"

namespace deploy {
namespace {

namespace fs = std::filesystem;

constexpr char kTrustFlags[] = "C,,";  // a trusted issuer of TLS servers, nothing else
constexpr size_t kNicknameHexDigits = 16;

bool IsOurs(const std::string& nickname) { return nickname.rfind(kCaNicknamePrefix, 0) == 0; }

fs::path Database(const fs::path& dir) { return dir / "cert9.db"; }

bool HasDatabase(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(Database(dir), ec);
}

std::optional<UserFolders> CurrentUser() {
  auto home = platform::HomeFolder();
  auto config = platform::AppDataFolder();  // $XDG_CONFIG_HOME or ~/.config: the tool sets no override
  if (!home || !config) return std::nullopt;
  return UserFolders{*home, *config};
}

fs::path DefaultAppData(const std::optional<fs::path>& appData) {
  if (appData) return *appData;
  auto folder = platform::AppDataFolder();
  return folder ? *folder : fs::path();
}

// What one command did, for its summary line.
struct Tally {
  const char* command;
  int stores = 0;
  int changed = 0;
  int failed = 0;
  bool restart = false;

  void Changed(const NssStore& store) {
    ++changed;
    if (StoreInUse(store)) {
      restart = true;
      std::printf("%s: %s is read by a browser that is running: restart it\n", command,
                  platform::PathText(store.dir).c_str());
    }
  }
  void Failed(const NssStore& store, const std::string& why) {
    ++failed;
    std::fprintf(stderr, "%s: %s: %s\n", command, platform::PathText(store.dir).c_str(), why.c_str());
  }
  int Finish() const {
    std::printf("%s: %d stores, %d changed, %d failed; restart browsers: %s\n", command, stores, changed, failed,
                restart ? "yes" : "no");
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
  }
};

struct Ca {
  fs::path file;
  std::string fingerprint;
  std::string subject;  // DER
  std::string nickname;
};

// Makes the database of a shared store that no browser has created yet;
// a Firefox profile folder that has none gets one as Firefox would make it.
bool EnsureDatabase(const NssTool& tool, const NssStore& store, std::string& error) {
  if (HasDatabase(store.dir)) return true;
  std::error_code ec;
  if (!fs::is_directory(store.dir, ec)) {
    fs::create_directories(store.dir, ec);
    if (ec) {
      error = "cannot create the folder: " + ec.message();
      return false;
    }
    fs::permissions(store.dir, fs::perms::owner_all, ec);
    if (store.dir.parent_path().filename() == ".pki")
      fs::permissions(store.dir.parent_path(), fs::perms::owner_all, ec);
  }
  return tool.Create(store.dir, error);
}

// Deletes the CAs of ours other than keep (every one when keep is empty);
// appends their nicknames to removed.
bool RemoveOurs(const NssTool& tool, const fs::path& dir, const std::vector<NssEntry>& entries, const std::string& keep,
                std::vector<std::string>& removed, std::string& error) {
  for (const auto& entry : entries) {
    if (!IsOurs(entry.nickname) || entry.nickname == keep) continue;
    bool seen = false;
    for (const auto& r : removed) seen = seen || r == entry.nickname;
    if (seen) continue;
    if (!tool.DeleteAll(dir, entry.nickname, error)) return false;
    removed.push_back(entry.nickname);
  }
  return true;
}

// True when the store holds exactly our CA under its nickname, trusted as
// kTrustFlags, and no other CA of ours: none under our nickname prefix, none
// of our subject (certutil exports, for a nickname, every certificate of
// its subject).
bool InStep(const NssTool& tool, const fs::path& dir, const Ca& ca, const std::vector<NssEntry>& entries,
            std::string& error) {
  int ours = 0;
  bool named = false;
  for (const auto& e : entries) {
    if (!IsOurs(e.nickname)) continue;
    ++ours;
    named = named || (e.nickname == ca.nickname && e.trust == kTrustFlags);
  }
  if (!named || ours != 1) return false;
  std::string pem;
  if (!tool.Export(dir, ca.nickname, pem, error)) return false;
  auto certificates = ReadPemCertificates(pem);
  return certificates.size() == 1 && certificates[0].sha256 == ca.fingerprint;
}

bool Named(const std::vector<NssEntry>& entries, const std::string& nickname) {
  for (const auto& e : entries)
    if (e.nickname == nickname) return true;
  return false;
}

// Every CA of this kit has the same subject. One added by hand under
// another nickname (as the set-up script once suggested) is an old CA of
// ours: deletes the entries that hold a certificate of our CA's subject.
bool RemoveSameSubject(const NssTool& tool, const fs::path& dir, const std::vector<NssEntry>& entries, const Ca& ca,
                       std::vector<std::string>& removed, std::string& error) {
  for (const auto& entry : entries) {
    if (IsOurs(entry.nickname)) continue;
    std::string pem;
    if (!tool.Export(dir, entry.nickname, pem, error)) return false;
    bool same = false;
    for (const auto& certificate : ReadPemCertificates(pem)) same = same || certificate.subject == ca.subject;
    if (!same) continue;
    if (!tool.DeleteAll(dir, entry.nickname, error)) return false;
    removed.push_back(entry.nickname);
  }
  return true;
}

// Brings one store in step with the CA; false with a message when it could
// not be. changed tells whether the database was written.
bool BringInStep(const NssTool& tool, const NssStore& store, const Ca& ca, bool& changed, std::string& error) {
  changed = false;
  if (!HasDatabase(store.dir)) {
    if (!EnsureDatabase(tool, store, error)) return false;
    changed = true;
  }
  std::vector<NssEntry> entries;
  if (!tool.List(store.dir, entries, error)) return false;
  if (InStep(tool, store.dir, ca, entries, error)) return true;
  error.clear();
  std::vector<std::string> removed;
  if (!RemoveOurs(tool, store.dir, entries, ca.nickname, removed, error)) return false;
  bool replace = Named(entries, ca.nickname);
  // Whatever stands under our nickname now (another certificate, other
  // trust) goes, and the CA is added afresh.
  if (replace && !tool.DeleteAll(store.dir, ca.nickname, error)) return false;
  if (!tool.AddCa(store.dir, ca.nickname, ca.file, error)) return false;
  changed = true;
  if (!tool.List(store.dir, entries, error)) return false;
  // certutil shows, under one nickname, every certificate of that subject.
  std::string pem;
  if (Named(entries, ca.nickname) && tool.Export(store.dir, ca.nickname, pem, error) &&
      ReadPemCertificates(pem).size() > 1 &&
      (!RemoveSameSubject(tool, store.dir, entries, ca, removed, error) || !tool.List(store.dir, entries, error)))
    return false;
  for (const auto& r : removed)
    std::printf("trust: %s: removed %s\n", platform::PathText(store.dir).c_str(), r.c_str());
  std::printf("trust: %s: added %s\n", platform::PathText(store.dir).c_str(), ca.nickname.c_str());
  if (InStep(tool, store.dir, ca, entries, error)) return true;
  if (error.empty()) error = "certutil -A did not leave the CA alone under \"" + ca.nickname + "\"";
  return false;
}

std::optional<Ca> LoadCa(const fs::path& file) {
  std::vector<uint8_t> bytes;
  if (platform::ReadFile(file, bytes) != platform::ReadResult::Ok) {
    std::fprintf(stderr, "trust: cannot read %s\n", platform::PathText(file).c_str());
    return std::nullopt;
  }
  auto certificates = ReadPemCertificates(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (certificates.empty()) {
    std::fprintf(stderr, "trust: %s holds no PEM certificate\n", platform::PathText(file).c_str());
    return std::nullopt;
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  const auto& first = certificates[0];
  return Ca{ec ? file : absolute, first.sha256, first.subject,
            std::string(kCaNicknamePrefix) + " " + first.sha256.substr(0, kNicknameHexDigits)};
}

}  // namespace

int TrustCa(const fs::path& caFile) {
  auto ca = LoadCa(caFile);
  auto user = CurrentUser();
  if (!ca) return 1;
  if (!user) {
    std::fprintf(stderr, "trust: no home folder\n");
    return 1;
  }
  const fs::path stateFile = ca->file.parent_path() / "trust-state";
  const TrustState before = ReadTrustState(stateFile);
  TrustState after;
  NssTool tool;
  Tally tally{"trust"};
  for (const auto& store : FindNssStores(*user)) {
    ++tally.stores;
    auto identity = platform::FileIdentity(Database(store.dir));
    auto known = before.find(store.dir);
    if (identity && known != before.end() && known->second.fingerprint == ca->fingerprint &&
        known->second.dbIdentity == *identity) {
      after[store.dir] = known->second;
      std::printf("trust: %s: current\n", platform::PathText(store.dir).c_str());
      continue;
    }
    bool changed = false;
    std::string error;
    if (!BringInStep(tool, store, *ca, changed, error)) {
      tally.Failed(store, error);
      continue;
    }
    if (changed)
      tally.Changed(store);
    else
      std::printf("trust: %s: current\n", platform::PathText(store.dir).c_str());
    if (auto now = platform::FileIdentity(Database(store.dir))) after[store.dir] = {ca->fingerprint, *now};
  }
  if (after.size() != before.size() || !std::equal(after.begin(), after.end(), before.begin(), [](auto& a, auto& b) {
        return a.first == b.first && a.second.fingerprint == b.second.fingerprint &&
               a.second.dbIdentity == b.second.dbIdentity;
      })) {
    std::string error;
    if (!WriteTrustState(stateFile, after, error))
      std::fprintf(stderr, "trust: %s (the next run checks every store again)\n", error.c_str());
  }
  return tally.Finish();
}

int Untrust(const std::optional<fs::path>& appData) {
  auto user = CurrentUser();
  if (!user) {
    std::fprintf(stderr, "untrust: no home folder\n");
    return 1;
  }
  NssTool tool;
  Tally tally{"untrust"};
  for (const auto& store : FindNssStores(*user)) {
    if (!HasDatabase(store.dir)) continue;
    ++tally.stores;
    std::vector<NssEntry> entries;
    std::vector<std::string> removed;
    std::string error;
    if (!tool.List(store.dir, entries, error) || !RemoveOurs(tool, store.dir, entries, "", removed, error)) {
      tally.Failed(store, error);
      continue;
    }
    for (const auto& r : removed)
      std::printf("untrust: %s: removed %s\n", platform::PathText(store.dir).c_str(), r.c_str());
    if (!removed.empty()) tally.Changed(store);
  }
  if (fs::path base = DefaultAppData(appData); !base.empty())
    platform::DeleteFile(base / "ZynKolvar" / "identity" / "trust-state");
  return tally.Finish();
}

int RemoveUser(const std::optional<fs::path>& appData) {
  int result = Untrust(appData);
  fs::path base = DefaultAppData(appData);
  if (base.empty()) {
    std::fprintf(stderr, "remove-user: no application-data folder\n");
    return 1;
  }
  std::error_code ec;
  const fs::path targets[] = {base / "ZynKolvar" / "identity", base / "ZYN" / "agent-state.ini"};
  for (const auto& target : targets) {
    if (!fs::exists(fs::symlink_status(target, ec))) continue;
    fs::remove_all(target, ec);
    if (ec) {
      std::fprintf(stderr, "remove-user: cannot delete %s: %s\n", platform::PathText(target).c_str(),
                   ec.message().c_str());
      result = 1;
    } else {
      std::printf("remove-user: deleted %s\n", platform::PathText(target).c_str());
    }
    fs::remove(target.parent_path(), ec);  // only when nothing else is left in it
  }
  return result;
}

std::optional<int> RunBrowserTrustCommand(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string command = argv[1];
  if (command != "trust" && command != "untrust" && command != "remove-user") return std::nullopt;
  std::optional<fs::path> ca, appData;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--ca") == 0 && command == "trust")
      ca = argv[i + 1];
    else if (std::strcmp(argv[i], "--appdata") == 0 && command != "trust")
      appData = argv[i + 1];
    else
      ca = appData = fs::path();  // marks the line malformed
  }
  bool malformed = argc % 2 != 0 || (ca && ca->empty()) || (appData && appData->empty());
  if (command == "trust" && (malformed || !ca)) {
    std::fprintf(stderr, "usage: ZynKolvarDeploy trust --ca CA_PEM\n");
    return 2;
  }
  if (malformed) {
    std::fprintf(stderr, "usage: ZynKolvarDeploy %s [--appdata DIR]\n", command.c_str());
    return 2;
  }
  if (command == "trust") return TrustCa(*ca);
  return command == "untrust" ? Untrust(appData) : RemoveUser(appData);
}

}  // namespace deploy
