/*
 * Keeps the state behind an on-screen keypad with shuffled digits and letters, and turns what was
 * typed into enciphered results. Prepare draws the random choices and a wrapped key;
 * GenEncMappingTable then makes the shuffled table, and captions and key presses need both. The
 * table and the typed characters are held enciphered under that key and deciphered for the moment
 * of use. The caller owns the EntryStore that KeyPress fills and RecoverEntry reads back.
 * EncipherClearData continues the cipher chain left in chain_ by GenEncMappingTable, so it has to
 * come later.
 */
#include "ui/keypad.h"

#include "base/secure_text.h"

#include <algorithm>

#include "base/message_box.h"
#include "base/text.h"
#include "crypto/des_cipher.h"
#include "crypto/key_table.h"
#include "crypto/random_block.h"

namespace zk::ui {
namespace {

constexpr std::u16string_view kCipherError = u"加密資料錯誤";
constexpr size_t kEncResultBytes = 2560;
constexpr std::array<uint8_t, 8> kZeroIv{};

uint8_t RandomByte() {
  uint8_t b = 0;
  RandomBytes(std::span<uint8_t>(&b, 1));
  return b;
}

// Ten distinct values, each a fresh random byte reduced by the modulus and
// drawn again while it repeats an earlier one.
bool DrawPermutation(std::span<uint8_t> out, uint8_t modulus, uint8_t base) {
  // Needs out to be no longer than modulus, or the redraw would never end. With base 'A' and
  // modulus 26 a byte of 27 gives 65 + 1 = 66, 'B'.
  for (size_t i = 0; i < out.size(); ++i) {
    for (;;) {
      uint8_t b = 0;
      if (!RandomBytes(std::span<uint8_t>(&b, 1))) return false;
      auto v = static_cast<uint8_t>(base + b % modulus);
      if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(i), v) ==
          out.begin() + static_cast<std::ptrdiff_t>(i)) {
        out[i] = v;
        break;
      }
    }
  }
  return true;
}

void AppendAscii(SecureChars& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<char16_t>(c));
}

// Takes 0 to 99 and pads to a fixed width: 7 becomes "07".
void AppendTwoDigits(SecureChars& out, int value) {
  out.push_back(static_cast<char16_t>(u'0' + value / 10));
  out.push_back(static_cast<char16_t>(u'0' + value % 10));
}

// The result is an ordinary string that does not clear itself, so callers hand it to WipeString
// after use.
std::u16string UnitsText(std::span<const char16_t> units) { return std::u16string(units.begin(), units.end()); }

void WipeString(std::u16string& s) { WipeContainer(s); }

}  // namespace

void WipeChars(SecureChars& chars) { WipeContainer(chars); }

bool RandomBytes(std::span<uint8_t> out) {
  SecureArray<crypto::kRandomBlockBytes> block;
  size_t done = 0;
  // Whole blocks are drawn and the last is cut to what is still wanted. A failure part way returns
  // false with the earlier bytes already written.
  while (done < out.size()) {
    if (crypto::GenRandomBlock(block, crypto::kParityNone) != 0) return false;
    size_t n = std::min(block.size(), out.size() - done);
    std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
  return true;
}

Keypad::Keypad(crypto::CryptoContext& crypto) : crypto_(crypto) {}

Keypad::~Keypad() { Wipe(); }

int32_t Keypad::RowMaximum(int32_t len) {
  // A length of 0 or less selects the default, and the number of slots caps either value, which
  // keeps a slot index in range.
  int32_t maximum = len > 0 ? len : kDefaultRowMaximum;
  return std::min<int32_t>(maximum, static_cast<int32_t>(kEntrySlots));
}

int Keypad::Prepare() {
  // The first three bytes choose offset, table type and display choice; the rest give each caption
  // its own choice. The masks bound them: 0xE7 becomes 7 under 0x1F and 3 under 3.
  std::array<uint8_t, 3 + kCaptionKeys> r{};
  if (!RandomBytes(r)) return -1;
  keyOffset_ = r[0] & 0x1F;
  tableType_ = r[1] & 3;
  displayChoice_ = r[2] & 0x1F;
  for (int k = 0; k < kCaptionKeys; ++k) captionChoices_[static_cast<size_t>(k)] = r[3 + static_cast<size_t>(k)] & 0x1F;
  lowerCase_ = false;
  // Type and offset must be drawn first, because later calls pass the same pair along with the
  // wrapped key. A new key makes an earlier table and earlier entries unreadable, so both have to
  // be made afresh.
  return crypto::GenWrappedKey(crypto_, tableType_, wrappedKey_, keyOffset_) == 0 ? 0 : -1;
}

int Keypad::KeepMappingTable(std::span<const uint8_t> table) {
  if (table.size() != kMappingTableBytes) return -1;
  std::vector<uint8_t> enc;
  int code = crypto::EncipherWithStoreKey(crypto_, table, tableType_, enc, wrappedKey_, keyOffset_);
  // On failure the previous table stays in place.
  if (code == 0) encTable_.assign(enc.begin(), enc.end());
  return code;
}

SecureBytes Keypad::ClearTable() {
  SecureBytes table;
  // The size test also catches a table that was never made. Failures are reported as an empty
  // result, which callers test before indexing.
  if (encTable_.size() != kMappingTableBytes ||
      crypto::DecipherWithStoreKey(crypto_, encTable_, tableType_, table, wrappedKey_, keyOffset_) != 0 ||
      table.size() != kMappingTableBytes)
    WipeBytes(table);
  return table;
}

int Keypad::GenEncMappingTable(const std::u16string* sessionKeyHash, const std::u16string* sessionKey,
                               CDataProcess& log) {
  SecureBytes table(kMappingTableBytes, 0);
  // Positions are key numbers: 0 to 9 hold digit values, 10 to 35 capital letters as character
  // codes. With table[3] = 7, key 3 shows '7'.
  int code =
      DrawPermutation(std::span(table).first(10), 10, 0) && DrawPermutation(std::span(table).subspan(10, 26), 26, 'A')
          ? KeepMappingTable(table)
          : -1;
  SecureChars text;
  if (code == 0) {
    for (int k = 0; k < kDigitKeys; ++k) text.push_back(static_cast<char16_t>(u'0' + table[static_cast<size_t>(k)]));
    for (size_t k = 10; k < 36; ++k) text.push_back(table[k]);
    // 10 digits, 26 letters and these 4 characters make 40, a multiple of the 8-byte block, as a
    // mode without padding requires.
    AppendAscii(text, "  ;;");
  }
  WipeBytes(table);
  std::u16string cipher;
  if (code == 0) {
    crypto::LoadedKeys keys(crypto_);
    std::u16string data = UnitsText(text);
    int32_t length = static_cast<int32_t>(data.size());
    code = crypto::SessionEncipherField(crypto_, kZeroIv, cipher, sessionKeyHash, sessionKey, length, &data,
                                        crypto::kModeCbcNoPadding, chain_);
    WipeString(data);
    if (code == 0 && cipher.size() != kEncMappingBytes) code = -1;
  }
  WipeChars(text);
  log.Logf("    SessionKeyHash=%s", sessionKeyHash ? Utf16ToUtf8(*sessionKeyHash).c_str() : "");
  log.Logf("    SessionKey=%s", sessionKey ? Utf16ToUtf8(*sessionKey).c_str() : "");
  log.Logf("    GenEncMappingTable, rc=0x%0x", static_cast<unsigned>(code));
  // The table's cipher text opens the result, and this also removes any record from before. On
  // failure the zeros remain, so the length is the same either way.
  encResult_.assign(kEncMappingBytes, 0);
  if (code != 0) {
    CurrentMessageBoxes().ShowMessage(std::u16string(kCipherError));
    return -1;
  }
  for (size_t i = 0; i < kEncMappingBytes; ++i) encResult_[i] = static_cast<uint8_t>(cipher[i] & 0xFF);
  return 0;
}

std::vector<std::u16string> Keypad::SealedCaptions() {
  std::vector<std::u16string> captions;
  SecureBytes table = ClearTable();
  if (table.empty()) return captions;
  for (int k = 0; k < kCaptionKeys; ++k) {
    char16_t ch = k < kDigitKeys ? static_cast<char16_t>(u'0' + table[static_cast<size_t>(k)])
                                 : static_cast<char16_t>(table[static_cast<size_t>(k)] + (lowerCase_ ? 32 : 0));
    SecureArray<2> bytes;
    // Low byte first, the same order ShowEntry uses for its text.
    bytes[0] = static_cast<uint8_t>(ch & 0xFF);
    bytes[1] = static_cast<uint8_t>(ch >> 8);
    std::u16string sealed;
    int code = crypto::SealDisplayText(crypto_, captionChoices_[static_cast<size_t>(k)], sealed, bytes);
    ch = 0;
    if (code != 0) {
      // Index k stands for key k, so a partial list is never returned; the caller gets all
      // captions or none.
      captions.clear();
      break;
    }
    captions.push_back(std::move(sealed));
  }
  WipeBytes(table);
  return captions;
}

void Keypad::ClearStore(EntryStore& store) {
  for (auto& slot : store.cells) RandomBytes(slot);
  // The count alone decides which slots are read; the random bytes replace the old cipher text.
  store.count = 0;
}

bool Keypad::Store(EntryStore& store, char16_t ch, int32_t maximum) {
  if (store.count >= RowMaximum(maximum) || store.count < 0) return false;
  SecureArray<8> block;
  // The character's low byte goes to a random one of eight places. The slot keeps that place in
  // byte 0 and the cipher text in bytes 2 to 9, the layout RecoverEntry expects.
  uint8_t p = RandomByte() & 7;
  block[p] = static_cast<uint8_t>(ch & 0xFF);
  std::vector<uint8_t> enc;
  int code = crypto::EncipherWithStoreKey(crypto_, block, tableType_, enc, wrappedKey_, keyOffset_);
  block.Wipe();
  if (code != 0 || enc.size() != 8) return false;
  auto& slot = store.cells[static_cast<size_t>(store.count)];
  slot[0] = p;
  std::copy(enc.begin(), enc.end(), slot.begin() + 2);
  // Raised last, so a failed encipherment leaves the entry as it was.
  ++store.count;
  return true;
}

bool Keypad::KeyPress(EntryStore& store, int key, int32_t maximum) {
  if (key == kCorrectionKey) {
    if (store.count <= 0) return false;
    --store.count;  // the slot is overwritten by the next character
    return true;
  }
  if (key < 0 || key >= kCaptionKeys || store.count >= RowMaximum(maximum)) return false;
  SecureBytes table = ClearTable();
  if (table.empty()) return false;
  // Letters are stored as capitals in the table, and adding 32 gives the small one: 'Q' (81)
  // becomes 'q' (113).
  char16_t ch = key < kDigitKeys ? static_cast<char16_t>(u'0' + table[static_cast<size_t>(key)])
                                 : static_cast<char16_t>(table[static_cast<size_t>(key)] + (lowerCase_ ? 32 : 0));
  WipeBytes(table);
  bool stored = Store(store, ch, maximum);
  ch = 0;
  return stored;
}

bool Keypad::AppendCharacter(EntryStore& store, char16_t ch, int32_t maximum) { return Store(store, ch, maximum); }

SecureChars Keypad::RecoverEntry(const EntryStore& store) {
  SecureChars entry;
  entry.reserve(kEntrySlots);
  for (int32_t i = 0; i < store.count && static_cast<size_t>(i) < kEntrySlots; ++i) {
    const auto& slot = store.cells[static_cast<size_t>(i)];
    SecureBytes plain;
    if (crypto::DecipherWithStoreKey(crypto_, std::span(slot).subspan(2, 8), tableType_, plain, wrappedKey_,
                                     keyOffset_) != 0 ||
        plain.size() != 8)
      continue;
    entry.push_back(plain[slot[0] & 7]);
  }
  return entry;
}

FieldText Keypad::ShowEntry(const EntryStore& store, char16_t rowType) {
  FieldText field;
  // Stars need just the number of characters, so a masked row is shown without deciphering its
  // entry.
  bool masked = rowType >= u'4' && rowType <= u'7';
  field.mode = masked ? kDrawMasked : (rowType == u'1' || rowType == u'2') ? kDrawDigits : kDrawPlain;
  if (store.count <= 0) return field;
  if (masked) {
    field.text.assign(std::min(static_cast<size_t>(store.count), kMaxMaskedStars), u'*');
    return field;
  }
  SecureChars entry = RecoverEntry(store);
  SecureBytes bytes;
  for (char16_t c : entry) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  WipeChars(entry);
  if (crypto::SealDisplayText(crypto_, displayChoice_, field.text, bytes) == 0) field.enciphered = true;
  WipeBytes(bytes);
  return field;
}

void Keypad::AddRowToClearData(char16_t rowType, int row, const SecureChars& entry, const std::u16string& text,
                               SecureChars& record) {
  if (rowType == u'0') {
    record.push_back(u'0');
    record.push_back(u':');
    // A drop-down in row 0 is recorded as "0:;;" without its text; in later rows the text stands
    // between the marks.
    if (row != 0) record.insert(record.end(), text.begin(), text.end());
    AppendAscii(record, ";;");
    return;
  }
  if (rowType == u'3') {
    AppendAscii(record, "3:");
    record.insert(record.end(), text.begin(), text.end());
    AppendAscii(record, ";;");
    return;
  }
  bool digits = rowType == u'1' || rowType == u'4' || rowType == u'5' || rowType == u'7';
  if (!digits && rowType != u'2') return;
  record.push_back(rowType);
  record.push_back(u':');
  SecureBytes table = ClearTable();
  if (!table.empty()) {
    for (char16_t c : entry) {
      // The record holds key positions, not characters, so it can be read only together with the
      // mapping table. With table[3] = 7 a typed '7' is recorded as "3" in a digit row and as
      // "003" in an alphanumeric one.
      if (digits || (c >= u'0' && c <= u'9')) {
        for (int k = 0; k < kDigitKeys; ++k) {
          if (static_cast<char16_t>(u'0' + table[static_cast<size_t>(k)]) != c) continue;
          if (digits) {
            record.push_back(static_cast<char16_t>(u'0' + k));
          } else {
            record.push_back(u'0');
            AppendTwoDigits(record, k);
          }
        }
        continue;
      }
      bool small = c >= u'a' && c <= u'z';
      char16_t capital = small ? static_cast<char16_t>(c - 32) : c;
      for (int k = kDigitKeys; k < kCaptionKeys; ++k) {
        if (table[static_cast<size_t>(k)] != capital) continue;
        // With table[12] = 'Q', 'Q' gives "112" and 'q' gives "012". Digits also begin with 0, but
        // their positions stay below 10, so the two cannot be confused.
        record.push_back(small ? u'0' : u'1');
        AppendTwoDigits(record, k);
      }
    }
  }
  WipeBytes(table);
  AppendAscii(record, ";;");
}

int Keypad::SessionEncipher(const std::array<uint8_t, 8>& iv, const std::u16string& data,
                            const std::u16string* sessionKeyHash, const std::u16string* sessionKey,
                            std::u16string& cipher) {
  crypto::LoadedKeys keys(crypto_);
  int32_t length = static_cast<int32_t>(data.size());
  // The chain value this call produces is dropped, so chain_ keeps what the mapping table left and
  // the record can be enciphered again from the same start.
  std::array<uint8_t, 8> chain{};
  return crypto::SessionEncipherField(crypto_, iv, cipher, sessionKeyHash, sessionKey, length, &data,
                                      crypto::kModeCbcPadded, chain);
}

int Keypad::EncipherPassword(const SecureChars& entry, const std::u16string* sessionKeyHash,
                             const std::u16string* sessionKey, std::u16string& password) {
  // Cleared first, so a failure leaves no earlier password behind.
  password.clear();
  std::u16string data(entry.begin(), entry.end());  // whole: a cut password would never match the bank's
  std::u16string cipher;
  int code = SessionEncipher(kZeroIv, data, sessionKeyHash, sessionKey, cipher);
  WipeString(data);
  if (code != 0) {
    CurrentMessageBoxes().ShowMessage(std::u16string(kCipherError));
    return -1;
  }
  std::vector<uint8_t> bytes;
  for (char16_t c : cipher) bytes.push_back(static_cast<uint8_t>(c & 0xFF));
  // Two hex digits per cipher byte: 0x3F becomes "3F".
  password = WidenBytes(HexUpper(bytes));
  return 0;
}

int Keypad::EncipherClearData(const SecureChars& record, const std::u16string* sessionKeyHash,
                              const std::u16string* sessionKey) {
  std::u16string data = UnitsText(record);
  std::u16string cipher;
  int code = SessionEncipher(chain_, data, sessionKeyHash, sessionKey, cipher);
  WipeString(data);
  // Cuts the result back to the table's part, so a second call replaces the earlier record instead
  // of adding to it.
  encResult_.resize(kEncMappingBytes);
  if (code != 0 || kEncMappingBytes + cipher.size() > kEncResultBytes) {
    encResult_.assign(kEncMappingBytes, 0);
    CurrentMessageBoxes().ShowMessage(std::u16string(kCipherError));
    return -1;
  }
  for (char16_t c : cipher) encResult_.push_back(static_cast<uint8_t>(c & 0xFF));
  return 0;
}

// Afterwards key presses are refused until Prepare and GenEncMappingTable have run again.
// encResult_ is left alone, so the finished result can still be read.
void Keypad::Wipe() {
  wrappedKey_.Wipe();
  captionChoices_.Wipe();
  chain_.fill(0);
  WipeBytes(encTable_);
  tableType_ = keyOffset_ = displayChoice_ = 0;
}

}  // namespace zk::ui
