/*
 * Handles store keys, display texts, random digits and session-key fields on top of the DES
 * routines. A store key leaves GenWrappedKey only in enciphered form; the two store-key ciphers
 * unwrap it for a single operation and wipe it again. Display texts go through padded CBC and
 * base64 under a display key. The field ciphers first recover and check a session key through
 * FieldSessionKey, which reads the context's key buffers, so the caller must have loaded them, for
 * example with LoadedKeys.
 */
#include "crypto/key_table.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/return_codes.h"
#include "crypto/des_cipher.h"
#include "crypto/random_block.h"
#include "crypto/session_key.h"
#include "crypto/text_codecs.h"

namespace zk::crypto {
namespace {

constexpr std::array<uint8_t, kDesBlock> kZeroIv{};

// The low byte comes first and an odd last byte gets a zero high byte: 41 00 42 becomes the units
// 0x0041 and 0x0042.
std::u16string BytesAsUtf16(std::span<const uint8_t> bytes) {
  std::u16string text;
  text.reserve((bytes.size() + 1) / 2);
  for (size_t i = 0; i < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(bytes[i] | ((i + 1 < bytes.size() ? bytes[i + 1] : 0) << 8)));
  return text;
}

// Steps 2 and 3 of the field ciphers: the session key from the loaded keys.
int FieldSessionKey(const CryptoContext& crypto, const std::u16string& sessionKeyHash, const std::u16string& sessionKey,
                    SecureBytes& key) {
  // Each step maps to its own code so the caller can tell which one failed. The length test sits
  // before the hash check, so only keys of 8, 16 or 24 bytes get that far.
  int code = detail::DecipherSessionKey(crypto.keys(), sessionKey, key);
  if (code == rc::kBadHexCharacter) return rc::kFieldBadKeyHex;
  if (code != 0) return rc::kFieldKeyDecipher;
  if (key.size() != 8 && key.size() != 16 && key.size() != 24) return rc::kFieldKeyLength;
  code = detail::CheckKeyHash(key, sessionKeyHash);
  if (code == rc::kBadHexCharacter) return rc::kFieldBadHashHex;
  if (code != 0) return rc::kFieldHashMismatch;
  return 0;
}

}  // namespace

int GenWrappedKey(const CryptoContext& crypto, uint8_t tableType, std::span<uint8_t, kStoreKeyBytes> wrapped,
                  uint8_t keyOffset) {
  auto tableKey = crypto.TableKey(tableType, keyOffset);
  // An empty span is how the context reports a bad offset or an unconfigured entry.
  if (tableKey.empty() || crypto.StoreIv().empty()) return rc::kMissingArgument;
  SecureBytes storeKey(kStoreKeyBytes, 0);
  if (GenRandomBlock16(std::span<uint8_t, kStoreKeyBytes>(storeKey.data(), kStoreKeyBytes), kParityNone) != 0)
    return rc::kFailed;
  std::vector<uint8_t> cipher;
  int code = DES_Encipher(storeKey, cipher, tableKey, kKeyTwoKeyTdea, kModeCbcNoPadding, crypto.StoreIv());
  // Wiped before the code is examined, so the plain key is gone on both outcomes.
  WipeBytes(storeKey);
  if (code != 0) return code;
  // Fits exactly, because 16 bytes without padding encipher to 16 bytes.
  std::copy(cipher.begin(), cipher.end(), wrapped.begin());
  return 0;
}

int UnwrapStoreKey(const CryptoContext& crypto, SecureBytes& storeKey, uint8_t tableType, uint8_t keyOffset,
                   std::span<const uint8_t> wrapped) {
  auto tableKey = crypto.TableKey(tableType, keyOffset);
  // The table type and offset must be the ones given to GenWrappedKey; nothing here detects a
  // mismatch. Only the first 16 bytes of wrapped are used.
  if (tableKey.empty() || crypto.StoreIv().empty() || wrapped.size() < kStoreKeyBytes) return rc::kMissingArgument;
  return TDES2_Decipher(wrapped.first(kStoreKeyBytes), crypto.StoreIv(), tableKey, storeKey, kModeCbcNoPadding);
}

int DecipherWithStoreKey(const CryptoContext& crypto, std::span<const uint8_t> input, uint8_t tableType,
                         SecureBytes& output, std::span<const uint8_t> wrapped, uint8_t keyOffset) {
  SecureBytes storeKey;
  int code = UnwrapStoreKey(crypto, storeKey, tableType, keyOffset, wrapped);
  // Input that is not a multiple of 8 is accepted here and keeps its length, whereas
  // EncipherWithStoreKey gets kLengthNotBlockMultiple for it.
  if (code == 0) code = TDES2_Decipher(input, crypto.StoreIv(), storeKey, output, kModeCbcNoPadding);
  WipeBytes(storeKey);
  return code;
}

int EncipherWithStoreKey(const CryptoContext& crypto, std::span<const uint8_t> input, uint8_t tableType,
                         std::vector<uint8_t>& output, std::span<const uint8_t> wrapped, uint8_t keyOffset) {
  SecureBytes storeKey;
  int code = UnwrapStoreKey(crypto, storeKey, tableType, keyOffset, wrapped);
  if (code == 0) code = DES_Encipher(input, output, storeKey, kKeyTwoKeyTdea, kModeCbcNoPadding, crypto.StoreIv());
  WipeBytes(storeKey);
  return code;
}

int SealDisplayText(const CryptoContext& crypto, uint8_t displayOffset, std::u16string& output,
                    std::span<const uint8_t> input) {
  if (input.empty()) return 0;
  // At the limit, 191 bytes pad to 192 and encode to 192 / 3 * 4 = 256 characters; 192 bytes would
  // pad to 200 and need 268.
  if (input.size() > kMaxSealInputBytes) return rc::kBadParameter;
  auto key = crypto.DisplayKey(displayOffset);
  if (key.empty() || crypto.DisplayIv().empty()) return rc::kMissingArgument;
  std::vector<uint8_t> cipher;
  int code = DES_Encipher(input, cipher, key, kKeyTwoKeyTdea, kModeCbcPadded, crypto.DisplayIv());
  if (code != 0) return code;
  std::string text = Base64_Encode(cipher);
  output.assign(text.begin(), text.end());
  return 0;
}

int UnsealDisplayText(const CryptoContext& crypto, uint8_t displayOffset, std::u16string_view sealed,
                      std::u16string& text) {
  auto key = crypto.DisplayKey(displayOffset);
  if (key.empty() || crypto.DisplayIv().empty()) return rc::kMissingArgument;
  std::vector<uint8_t> cipher;
  // A decode result of 0 counts as an empty text and succeeds. The key is checked first, so an
  // unconfigured display key fails even then.
  if (Base64_DecodeWide(sealed, cipher) == 0) {
    text.clear();
    return 0;
  }
  SecureBytes plain;
  int code = DES_Decipher(crypto.DisplayIv(), cipher, key, plain, kKeyTwoKeyTdea);
  // On a padding error plain holds raw bytes, so the conversion is skipped and text keeps its old
  // value.
  if (code == 0) text = BytesAsUtf16(plain);
  return code;
}

int GenRandomDigits32(const CryptoContext& crypto, std::string& digits) {
  std::string out;
  // Two rounds of 16 wrapped bytes give the 32 digits. The random block only picks the table,
  // 0..3, and the offset, 0..15, which is within kMaxTableKeyOffset. Drawing an unconfigured table
  // also ends in kFailed.
  for (int round = 0; round < 2; ++round) {
    std::array<uint8_t, kStoreKeyBytes> r{};
    std::array<uint8_t, kStoreKeyBytes> wrapped{};
    if (GenRandomBlock16(r, kParityNone) != 0 ||
        GenWrappedKey(crypto, static_cast<uint8_t>(r[6] & 3), wrapped, static_cast<uint8_t>(r[3] & 0x0F)) != 0) {
      digits.clear();
      return rc::kFailed;
    }
    // Each byte gives one digit: 0xD7 is 215, so it yields '5'.
    for (uint8_t b : wrapped) out.push_back(static_cast<char>('0' + b % 10));
  }
  digits.swap(out);
  return 0;
}

// Key buffers below are SecureBytes: whatever path leaves the function,
// their storage is wiped when they are released.
int SessionDecipherField(const CryptoContext& crypto, std::u16string& output, const std::u16string* sessionKeyHash,
                         const std::u16string* sessionKey, int32_t& length, const std::u16string* data) {
  if (!sessionKey || !sessionKeyHash || !data) return rc::kFieldMissingInput;
  SecureBytes key;
  if (int code = FieldSessionKey(crypto, *sessionKeyHash, *sessionKey, key); code != 0) return code;
  // A length of zero or less means no data, and one beyond the text is clipped: 100 with 40 units
  // gives 40. The size limit applies to the clipped count.
  size_t count = length > 0 ? std::min(static_cast<size_t>(length), data->size()) : 0;
  if (count > kMaxFieldDecipherHex) return rc::kFieldDataTooLong;
  std::vector<uint8_t> cipher;
  if (Hex_DecodeWide(std::u16string_view(*data).substr(0, count), cipher) != 0) return rc::kFieldBadData;
  SecureBytes tdeaKey = detail::TwoKeyTdeaKey(key);
  SecureBytes plain;
  if (TDES2_Decipher(cipher, kZeroIv, tdeaKey, plain, kModeCbcPadded) != 0) return rc::kFieldCipherFailed;
  // The plain bytes carry no mark of their width, so it is inferred from their content. The length
  // set below counts bytes, not units: "AB" sent as UTF-16 gives 4 with two units in output.
  output = LooksLikeWideText(plain) ? BytesAsUtf16(plain) : Text_Widen(plain);
  length = static_cast<int32_t>(plain.size());
  return 0;
}

int SessionEncipherField(const CryptoContext& crypto, std::span<const uint8_t> initialValue, std::u16string& output,
                         const std::u16string* sessionKeyHash, const std::u16string* sessionKey, int32_t& length,
                         const std::u16string* data, uint8_t mode, std::array<uint8_t, 8>& chain) {
  if (!sessionKey || !sessionKeyHash || !data) return rc::kFieldMissingInput;
  if (mode != kModeCbcPadded && mode != kModeCbcNoPadding) return rc::kBadParameter;
  SecureBytes key;
  if (int code = FieldSessionKey(crypto, *sessionKeyHash, *sessionKey, key); code != 0) return code;
  size_t count = length > 0 ? std::min(static_cast<size_t>(length), data->size()) : 0;
  if (count > kMaxFieldEncipherUnits) return rc::kFieldDataTooLong;
  // The count is in characters, so this mode takes multiples of 16 plain bytes.
  if (mode == kModeCbcNoPadding && count % 8 != 0) return rc::kFieldBadData;
  SecureBytes plain(2 * count, 0);
  for (size_t i = 0; i < count; ++i) {
    // Low byte first, matching BytesAsUtf16: 0x20AC is stored as AC 20.
    plain[2 * i] = static_cast<uint8_t>((*data)[i] & 0xFF);
    plain[2 * i + 1] = static_cast<uint8_t>((*data)[i] >> 8);
  }
  SecureBytes tdeaKey = detail::TwoKeyTdeaKey(key);
  std::vector<uint8_t> cipher;
  // This call also rejects an initial value shorter than 8 bytes, which the copy into chain below
  // relies on.
  if (DES_Encipher(plain, cipher, tdeaKey, kKeyTwoKeyTdea, mode, initialValue) != 0) return rc::kFieldCipherFailed;
  output = Text_Widen(cipher);
  // Passing chain as the next call's initial value continues the CBC chain. The cipher is empty
  // only in mode 4 with no characters, as padding adds at least one block.
  if (cipher.size() >= kDesBlock)
    std::copy(cipher.end() - kDesBlock, cipher.end(), chain.begin());
  else
    std::copy_n(initialValue.begin(), kDesBlock, chain.begin());  // nothing enciphered: the chain stays
  length = static_cast<int32_t>(cipher.size());
  return 0;
}

// The first matching pair decides: 41 00 returns 1, while 31 32 33 34 returns 0 because no second
// byte is zero. An odd last byte is ignored.
int LooksLikeWideText(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint8_t c = bytes[i];
    bool plainChar = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ';
    if (plainChar && bytes[i + 1] == 0) return 1;
  }
  return 0;
}

}  // namespace zk::crypto
