// The PIN pad's randomised keypad and its protected entry stores: the digit
// and letter order is drawn afresh for each dialog and kept only enciphered
// under a per-dialog store key; key captions and value-field texts are held
// sealed under display keys; every typed character sits enciphered in a
// random slot position; what leaves the dialog names key positions, and the
// table that maps them back is enciphered under the session key.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/secure_bytes.h"
#include "crypto/crypto_context.h"
#include "crypto/key_table.h"

namespace zk::ui {

// UTF-16 text whose storage is wiped when released (no small-string buffer
// that would escape the wipe).
using SecureChars = std::vector<char16_t, SecureAllocator<char16_t>>;
void WipeChars(SecureChars& chars);

inline constexpr int kDigitKeys = 10;
inline constexpr int kCaptionKeys = 36;    // ten digits, 26 letters
inline constexpr int kCorrectionKey = 36;  // "更正"
inline constexpr size_t kEntrySlots = 48;  // characters an entry store holds
inline constexpr size_t kSlotBytes = 16;
inline constexpr int32_t kDefaultRowMaximum = 16;
inline constexpr size_t kMappingTableBytes = 40;
inline constexpr size_t kEncMappingBytes = 80;
inline constexpr size_t kMaxMaskedStars = 27;

// Drawing modes of a secure value field.
inline constexpr int kDrawPlain = 0;   // sealed text, drawn
inline constexpr int kDrawMasked = 3;  // "*" as it stands
inline constexpr int kDrawCleared = 5;
inline constexpr int kDrawDigits = 10;  // sealed text, drawn larger

struct EntryStore {
  int32_t count = 0;
  std::array<SecureArray<kSlotBytes>, kEntrySlots> cells{};
};

// What a secure value field shows for an entry.
struct FieldText {
  std::u16string text;  // sealed (base64) or "*"s; empty for an empty entry
  int mode = kDrawPlain;
  bool enciphered = false;
};

class Keypad {
 public:
  explicit Keypad(crypto::CryptoContext& crypto);
  ~Keypad();
  Keypad(const Keypad&) = delete;
  Keypad& operator=(const Keypad&) = delete;

  // Draws the store key choice, the display key choice and the 36 caption
  // key choices and wraps a fresh store key. 0 or -1.
  int Prepare();
  // Draws the mapping table, keeps it enciphered, and enciphers its text
  // under the session key into the head of the enciphered result. 0 or -1
  // (message shown, result zeroed).
  int GenEncMappingTable(const std::u16string* sessionKeyHash, const std::u16string* sessionKey, CDataProcess& log);
  // Keeps the given table (digits 0..9 in table order, 'A'..'Z', 4 zeros)
  // enciphered under the store key, as GenEncMappingTable does with a drawn
  // one. 0 or the cipher's code.
  int KeepMappingTable(std::span<const uint8_t> table);

  // Sealed captions of the 36 keys for the current letter case, each under
  // its key's caption key choice. Empty on failure.
  std::vector<std::u16string> SealedCaptions();
  uint8_t captionKeyChoice(int key) const { return captionChoices_[static_cast<size_t>(key)]; }
  uint8_t displayKeyChoice() const { return displayChoice_; }
  bool lowerCase() const { return lowerCase_; }
  void FlipCase() { lowerCase_ = !lowerCase_; }

  // Fills the store's cells with random bytes and empties it.
  void ClearStore(EntryStore& store);
  // A keypad key on a row whose maximum is `maximum` (Len, or 16 for 0;
  // never more than 48). Keys 0..35 append their character, 36 removes the
  // last one. True when the entry changed.
  bool KeyPress(EntryStore& store, int key, int32_t maximum);
  // Appends one character as the key that shows it would (defaults). True
  // when it was stored.
  bool AppendCharacter(EntryStore& store, char16_t ch, int32_t maximum);
  // The entry in clear.
  SecureChars RecoverEntry(const EntryStore& store);
  // What the row's field shows for its entry.
  FieldText ShowEntry(const EntryStore& store, char16_t rowType);

  // The row's piece of the clear-data record ("1:01;;"), appended.
  void AddRowToClearData(char16_t rowType, int row, const SecureChars& entry, const std::u16string& text,
                         SecureChars& record);
  // The whole entry (up to the store's 48 characters), under the session
  // key, as upper-case hex. 0 or -1 (message shown, password empty).
  int EncipherPassword(const SecureChars& entry, const std::u16string* sessionKeyHash, const std::u16string* sessionKey,
                       std::u16string& password);
  // The record under the session key, chained to the mapping table, behind
  // its 80 bytes. 0 or -1 (message shown, the first 1280 bytes zeroed).
  int EncipherClearData(const SecureChars& record, const std::u16string* sessionKeyHash,
                        const std::u16string* sessionKey);

  // The enciphered result: 80 bytes of table text, then the record.
  const std::vector<uint8_t>& encResult() const { return encResult_; }
  // Wipes the key choices, the wrapped key and the enciphered table.
  void Wipe();

  static int32_t RowMaximum(int32_t len);

 private:
  // CBC with padding under the session key from the initial value; the
  // store keys are loaded for the call.
  int SessionEncipher(const std::array<uint8_t, 8>& iv, const std::u16string& data,
                      const std::u16string* sessionKeyHash, const std::u16string* sessionKey, std::u16string& cipher);
  SecureBytes ClearTable();
  bool Store(EntryStore& store, char16_t ch, int32_t maximum);

  crypto::CryptoContext& crypto_;
  uint8_t tableType_ = 0;
  uint8_t keyOffset_ = 0;
  SecureArray<crypto::kStoreKeyBytes> wrappedKey_;
  uint8_t displayChoice_ = 0;
  SecureArray<kCaptionKeys> captionChoices_;
  SecureBytes encTable_;
  bool lowerCase_ = false;
  std::vector<uint8_t> encResult_;
  std::array<uint8_t, 8> chain_{};  // the table cipher's last block (public: it ends the table text)
};

// Random bytes from the generator of the ciphers (no zero bytes). False
// when the generator fails.
bool RandomBytes(std::span<uint8_t> out);

}  // namespace zk::ui
