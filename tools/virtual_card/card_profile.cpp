/*
 * Builds a virtual card's profile from INI files and reports the first thing wrong with it.
 * LoadCardProfile merges the chain of base files, puts the command-line overrides on top, then
 * passes one Loader through the four Load functions, which fill a local CardProfile. The Loader
 * holds the shared state, the merged values and the first error, so loading runs on after a
 * failure without hiding its cause. Looking up a key also marks it as known, and keys left over at
 * the end are rejected.
 */
#include "card_profile.h"

#include <fstream>
#include <sstream>

#include "hex.h"
#include "ini_file.h"

namespace zk::vcard {
namespace {

constexpr size_t kIssuerLength = 8;
constexpr size_t kRemarkLength = 30;
constexpr size_t kEf1001AccountLength = 16;
constexpr size_t kEf1002AccountLength = 24;
constexpr size_t kAccountRecords = 8;

// Historical bytes "ZKFISCII" after the interface bytes.
const std::vector<uint8_t> kDefaultAtrT1 = {0x3B, 0x88, 0x80, 0x01, 0x5A, 0x4B, 0x46, 0x49, 0x53, 0x43, 0x49, 0x49};
// Complete as it stands, whereas LoadCard adds a check byte to the T=1 default.
const std::vector<uint8_t> kDefaultAtrT0 = {0x3B, 0x68, 0x00, 0x00, 0x5A, 0x4B, 0x46, 0x49, 0x53, 0x43, 0x49, 0x49};
// FCI: 6F, DF name 84 with the application identifier.
const std::vector<uint8_t> kDefaultSelectResponse = {0x6F, 0x0A, 0x84, 0x08, 0xA0, 0x00,
                                                     0x00, 0x01, 0x72, 0x95, 0x00, 0x01};

// Typed access to the INI values. An absent key leaves the output as it was, so callers set
// defaults first and then load over them. It keeps references to the INI data and the error text,
// which must outlive it.
class Loader {
 public:
  Loader(const IniFile& ini, std::string& error) : ini_(ini), error_(error) {}

  bool ok() const { return ok_; }

  bool Fail(const std::string& key, const std::string& why) {
    if (ok_) {
      const IniValue* v = ini_.Find(key);
      std::string where = v ? v->source : std::string();
      if (v && v->line > 0) where += ": line " + std::to_string(v->line);
      error_ = (where.empty() ? std::string() : where + ": ") + key + ": " + why;
    }
    ok_ = false;
    return false;
  }

  const IniValue* Get(const std::string& key) { return ini_.Find(key); }

  void Text(const std::string& key, std::string& out) {
    if (const IniValue* v = Get(key)) out = v->text;
  }

  // Hex bytes; when length is given, exactly that many.
  bool Bytes(const std::string& key, std::vector<uint8_t>& out, std::optional<size_t> length = {},
             size_t maxLength = kMaxRecordLength) {
    const IniValue* v = Get(key);
    if (!v) return false;
    auto bytes = FromHex(v->text);
    if (!bytes) return Fail(key, "not hexadecimal bytes");
    if (length && bytes->size() != *length) {
      return Fail(key,
                  "must be " + std::to_string(*length) + " bytes (" + std::to_string(*length * 2) + " hex digits)");
    }
    if (bytes->size() > maxLength) return Fail(key, "longer than " + std::to_string(maxLength) + " bytes");
    out = std::move(*bytes);
    return true;
  }

  // The high byte comes first: "63C2" gives 0x63C2.
  void Status(const std::string& key, std::optional<uint16_t>& out) {
    std::vector<uint8_t> bytes;
    if (Bytes(key, bytes, 2)) out = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  }

  void Flag(const std::string& key, bool& out) {
    const IniValue* v = Get(key);
    if (!v) return;
    if (v->text == "yes" || v->text == "true" || v->text == "1") {
      out = true;
    } else if (v->text == "no" || v->text == "false" || v->text == "0") {
      out = false;
    } else {
      Fail(key, "must be yes or no");
    }
  }

  void Integer(const std::string& key, int& out, int low, int high) {
    const IniValue* v = Get(key);
    if (!v) return;
    int value = 0;
    // At most nine digits, so value stays below 1,000,000,000 and cannot overflow an int. Signs
    // and blanks fail, leading zeros pass.
    bool digits = !v->text.empty() && v->text.size() <= 9;
    for (char c : v->text) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) value = value * 10 + (c - '0');
    }
    if (!digits || value < low || value > high) {
      Fail(key, "must be a number from " + std::to_string(low) + " to " + std::to_string(high));
      return;
    }
    out = value;
  }

  void Pin(const std::string& key, SecretBytes& out) {
    const IniValue* v = Get(key);
    if (!v) return;
    if (!IsValidPin(v->text)) {
      Fail(key, "must be 6 to 12 decimal digits");
      return;
    }
    out = SecretBytes(std::string_view(v->text));
  }

  // A field record: two leading bytes (record number, field length) and the field.
  static Record FieldRecord(size_t number, std::span<const uint8_t> field) {
    Record r{static_cast<uint8_t>(number), static_cast<uint8_t>(field.size())};
    r.insert(r.end(), field.begin(), field.end());
    return r;
  }

  // Characters of an account or issuer field: printable ASCII of exactly length.
  bool Chars(const std::string& key, size_t length, std::vector<uint8_t>& out) {
    const IniValue* v = Get(key);
    if (!v) return false;
    if (v->text.size() != length) return Fail(key, "must be " + std::to_string(length) + " characters");
    for (char c : v->text) {
      // Bytes from 0x80 up fail whether char is signed (below 0x20) or unsigned (above 0x7E).
      if (c < 0x20 || c > 0x7E) return Fail(key, "must be printable ASCII");
    }
    out.assign(v->text.begin(), v->text.end());
    return true;
  }

  // recordN keys replace or add whole records (with their two leading bytes).
  void RawRecords(const std::string& section, RecordFile& file) {
    for (size_t n = 1; n <= kMaxRecords; ++n) {
      std::vector<uint8_t> bytes;
      std::string key = section + ".record" + std::to_string(n);
      if (!Bytes(key, bytes)) continue;
      if (n > file.records.size() + 1) {
        Fail(key, "records must follow each other without a gap (record " + std::to_string(n - 1) + " is missing)");
        return;
      }
      if (n == file.records.size() + 1) {
        file.records.push_back(std::move(bytes));
      } else {
        file.records[n - 1] = std::move(bytes);
      }
    }
  }

  void Accounts(const std::string& section, size_t firstRecord, size_t length, RecordFile& file) {
    bool gap = false;
    for (size_t i = 1; i <= kAccountRecords; ++i) {
      std::string key = section + ".account" + std::to_string(i);
      std::vector<uint8_t> chars;
      if (!Chars(key, length, chars)) {
        // Only an absent key opens a gap; a malformed one has already been reported. A gap matters
        // once a later account follows: account1 and account3 without account2 fail at account3.
        gap = gap || Get(key) == nullptr;
        continue;
      }
      if (gap) {
        Fail(key, "accounts must follow each other without a gap");
        return;
      }
      file.records.push_back(FieldRecord(firstRecord + i - 1, chars));
    }
  }

 private:
  const IniFile& ini_;
  std::string& error_;
  bool ok_ = true;
};

void LoadCard(Loader& l, CardProfile& p) {
  l.Text("card.description", p.description);
  if (const IniValue* v = l.Get("card.protocol")) {
    if (v->text == "T=1" || v->text == "T1") {
      p.protocol = Protocol::T1;
    } else if (v->text == "T=0" || v->text == "T0") {
      p.protocol = Protocol::T0;
    } else {
      l.Fail("card.protocol", "must be T=1 or T=0");
    }
  }
  // The protocol must be settled before this, as it selects the default ATR.
  p.atr = p.protocol == Protocol::T1 ? kDefaultAtrT1 : kDefaultAtrT0;
  // The T=1 default lacks its check byte TCK, the XOR of all bytes after the first, here 0x07. An
  // ATR from the profile is taken as given and must bring its own.
  if (p.protocol == Protocol::T1 && !l.Get("card.atr")) {
    uint8_t tck = 0;
    for (size_t i = 1; i < p.atr.size(); ++i) tck ^= p.atr[i];
    p.atr.push_back(tck);
  }
  l.Bytes("card.atr", p.atr, {}, kMaxAtrLength);
  if (p.atr.size() < 2) l.Fail("card.atr", "too short");
  p.selectResponse = kDefaultSelectResponse;
  l.Bytes("card.select_response", p.selectResponse);
  // Required, unlike the other card keys. The ok() test keeps a malformed value from being treated
  // as missing.
  if (!l.Bytes("card.read_binary", p.readBinary, kReadBinaryLength) && l.ok()) {
    l.Fail("card.read_binary", "missing (16 bytes; bytes 4..11 are the card serial number)");
  }
  l.Status("card.read_binary_status", p.readBinaryStatus);
  l.Status("card.read_record_run_status", p.readRecordRunStatus);
}

void LoadPin(Loader& l, CardProfile& p) {
  l.Pin("pin.pin", p.pin);
  if (p.pin.empty() && l.ok()) l.Fail("pin.pin", "missing");
  l.Integer("pin.tries", p.pinTries, 1, kMaxPinTries);
  // The number of tries is both the default and the upper limit for tries_left, so it has to be
  // loaded first. Zero tries left is accepted.
  p.pinTriesLeft = p.pinTries;
  l.Integer("pin.tries_left", p.pinTriesLeft, 0, p.pinTries);
  // The literal text "63Cx" is not hexadecimal; it leaves wrongPinStatus unset instead of going
  // through Status.
  if (const IniValue* v = l.Get("pin.wrong_pin_status"); v && v->text != "63Cx") {
    l.Status("pin.wrong_pin_status", p.wrongPinStatus);
  }
  // Status fills an optional, but blockedStatus is a plain value with a default, hence the detour.
  std::optional<uint16_t> blocked;
  l.Status("pin.blocked_status", blocked);
  if (blocked) p.blockedStatus = *blocked;
  l.Status("pin.verify_status", p.verifyStatus);
  // The defaults chain, so the order matters: without keypad keys all three PINs equal pin.pin,
  // and with only keypad_pin set, the new PIN follows that one.
  p.keypadPin = p.pin;
  l.Pin("pin.keypad_pin", p.keypadPin);
  p.keypadNewPin = p.keypadPin;
  l.Pin("pin.keypad_new_pin", p.keypadNewPin);
  l.Status("pin.keypad_status", p.keypadStatus);
  l.Status("pin.update_status", p.updateStatus);
}

void LoadFiles(Loader& l, CardProfile& p) {
  // EF 1001: record 1 issuer, record 2 remark, records 3..10 accounts.
  l.Flag("ef1001.present", p.ef1001.present);
  // The default is eight '0' characters, not zero bytes, while the remark below defaults to zero
  // bytes.
  std::vector<uint8_t> issuer(kIssuerLength, '0');
  l.Chars("ef1001.issuer", kIssuerLength, issuer);
  std::vector<uint8_t> remark(kRemarkLength, 0);
  l.Bytes("ef1001.remark", remark, kRemarkLength);
  p.ef1001.records.push_back(Loader::FieldRecord(1, issuer));
  p.ef1001.records.push_back(Loader::FieldRecord(2, remark));
  l.Accounts("ef1001", 3, kEf1001AccountLength, p.ef1001);
  // Comes last so that recordN keys can override the issuer, remark and account records built
  // above.
  l.RawRecords("ef1001", p.ef1001);

  l.Flag("ef1002.present", p.ef1002.present);
  l.Accounts("ef1002", 1, kEf1002AccountLength, p.ef1002);
  l.RawRecords("ef1002", p.ef1002);

  // EF 0001: record 1 issuer, account, serial, expiry; record 2 holder id, birth date.
  l.Flag("ef0001.present", p.ef0001.present);
  std::vector<uint8_t> iss(4, 0), acc(10, 0), serial(1, 0), expiry(4, 0), holder(10, 0), born(4, 0);
  l.Bytes("ef0001.issuer", iss, 4);
  l.Bytes("ef0001.account", acc, 10);
  l.Bytes("ef0001.serial", serial, 1);
  l.Bytes("ef0001.expiry", expiry, 4);
  l.Bytes("ef0001.holder_id", holder, 10);
  l.Bytes("ef0001.birth_date", born, 4);
  // 19 is the field length, 4 + 10 + 1 + 4, which makes a record of 21 bytes. Bytes enforces these
  // lengths and leaves the zero-filled default otherwise, so the sum holds.
  Record r1{0x01, 19};
  for (const auto* f : {&iss, &acc, &serial, &expiry}) r1.insert(r1.end(), f->begin(), f->end());
  // Likewise 10 + 4 = 14.
  Record r2{0x02, 14};
  for (const auto* f : {&holder, &born}) r2.insert(r2.end(), f->begin(), f->end());
  p.ef0001.records = {r1, r2};
  l.RawRecords("ef0001", p.ef0001);

  l.Flag("ef00c2.present", p.ef00c2Present);
}

void LoadTransaction(Loader& l, CardProfile& p) {
  if (const IniValue* v = l.Get("transaction.snum")) {
    // The exact length keeps the value within uint32_t; leading zeros are needed, so 42 is written
    // 00000042.
    bool digits = v->text.size() == kSnumLength;
    uint32_t value = 0;
    for (char c : v->text) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (digits) {
      p.snum = value;
    } else {
      l.Fail("transaction.snum", "must be 8 decimal digits");
    }
  }
  std::vector<uint8_t> key;
  if (l.Bytes("transaction.tac_key", key, kTacKeyLength)) {
    p.tacKey = SecretBytes(key);
    // Wipes the plain copy of the key once tacKey has been built from it.
    OPENSSL_cleanse(key.data(), key.size());
  } else if (l.ok()) {
    l.Fail("transaction.tac_key", "missing (16 bytes, two-key TDEA)");
  }
  std::vector<uint8_t> version;
  if (l.Bytes("transaction.tac_key_version", version, 2)) {
    p.tacKeyVersion = {version[0], version[1]};
  }
  l.Flag("transaction.requires_pin", p.writeRequiresPin);
  l.Status("transaction.write_status", p.writeStatus);
}

}  // namespace

// Both limits are inclusive: "123456" passes, "12345" does not. An empty PIN fails on length.
bool IsValidPin(std::string_view pin) {
  if (pin.size() < 6 || pin.size() > 12) return false;
  for (char c : pin) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

namespace {

// The profile asked for has depth 0 and one at depth 4 may not name a base, so a chain has at most
// five files. This also ends the recursion when a profile names itself as its base.
constexpr int kMaxBaseDepth = 4;

// Reads path into out; a "profile.base" key names a profile (relative to this
// one's folder) whose values this file's values replace.
bool ReadProfileIni(const std::filesystem::path& path, IniFile& out, int depth, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path.string() + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  IniFile own;
  std::string why;
  bool parsed = own.Parse(content, path.string(), why);
  // Done before the result is checked, so the text, which can hold PINs and keys, is wiped after a
  // failed parse too.
  OPENSSL_cleanse(content.data(), content.size());
  if (!parsed) {
    error = path.string() + ": " + why;
    return false;
  }
  if (const IniValue* base = own.Find("profile.base")) {
    if (depth >= kMaxBaseDepth) {
      error = path.string() + ": profile.base: profiles nest too deep";
      return false;
    }
    std::filesystem::path basePath = path.parent_path() / base->text;
    // The base goes into out first and this file's values are laid over it, so the profile nearest
    // the start of the chain wins.
    if (!ReadProfileIni(basePath, out, depth + 1, error)) return false;
  }
  out.Overlay(own);
  // The overlay brought the key into out, where it would otherwise be reported as unknown.
  out.Find("profile.base");  // consumed here
  return true;
}

}  // namespace

bool LoadCardProfile(const std::filesystem::path& path, const std::vector<std::string>& overrides, CardProfile& out,
                     std::string& error) {
  IniFile ini;
  std::string why;
  if (!ReadProfileIni(path, ini, 0, error)) return false;
  for (const std::string& set : overrides) {
    size_t eq = set.find('=');
    size_t dot = set.find('.');
    // Requires a dot before the first '='. "card.description=a=b" sets the value "a=b", while
    // "description=v1.0" is refused because its only dot is in the value.
    if (eq == std::string::npos || dot == std::string::npos || dot > eq) {
      error = "--set " + set + ": expected SECTION.KEY=VALUE";
      return false;
    }
    ini.Set(set.substr(0, eq), set.substr(eq + 1));
  }

  CardProfile p;
  Loader l(ini, why);
  LoadCard(l, p);
  LoadPin(l, p);
  LoadFiles(l, p);
  LoadTransaction(l, p);
  // Checked only after a clean load: a failure can make a loader return early, and keys it never
  // reached would look unknown.
  if (l.ok()) {
    std::string unused = ini.UnusedKeys();
    if (!unused.empty()) {
      error = path.string() + ": unknown keys: " + unused;
      return false;
    }
  }
  if (!l.ok()) {
    error = why;
    return false;
  }
  // Reached only on success, so a failed load leaves the caller's profile untouched.
  out = std::move(p);
  return true;
}

}  // namespace zk::vcard
