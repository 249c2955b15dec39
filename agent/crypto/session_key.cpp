/*
 * Agrees session keys with the server and runs DES on data under them. subVerifyRN1andGenerateRN2
 * joins a received RN1 and a fresh RN2 into a key and hands out the key's hash, not the key. The
 * other commands keep no key between calls: each takes the enciphered key and its hash as hex
 * text, and CheckSessionKey deciphers the key and compares the hash before any data is processed.
 * Faults come back as return codes, and the DES commands write their output only on success.
 */
#include "crypto/session_key.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "base/return_codes.h"
#include "base/text.h"
#include "crypto/des_cipher.h"
#include "crypto/random_block.h"
#include "crypto/rsa_operations.h"
#include "crypto/sha1_digest.h"
#include "crypto/text_codecs.h"

namespace zk::crypto {
namespace {

// Shared by the encipher and decipher calls below. CBC mixes the IV into the first block, so both
// sides must use the same value or that block comes out changed.
constexpr std::array<uint8_t, kDesBlock> kZeroIv{};

// A null text gives an empty string, which lets the commands log their arguments before they check
// them for null.
std::string Utf8(const std::u16string* text) { return text ? Utf16ToUtf8(*text) : std::string(); }

// Counts hex characters, two for each byte of RSA output.
bool IsRsaHexLength(size_t units) { return units == kRsaHexShort || units == kRsaHexLong; }

// The entry line of a session-key operation and the key values it was given
// (both are enciphered or hashed, never the key itself).
void LogEntry(CDataProcess& log, const char* tag, const std::u16string* sessionKeyHash,
              const std::u16string* sessionKey) {
  log.LogNarrow(tag);
  log.Logf("    SessionKeyHash=%s", Utf8(sessionKeyHash).c_str());
  log.Logf("    SessionKey=%s", Utf8(sessionKey).c_str());
}

// Plain data never goes to the log; the line keeps its place with the size.
void LogPlainSize(CDataProcess& log, const char* label, size_t characters) {
  log.Logf("    %s=(%zu hex characters, not logged)", label, characters);
}

// The common session-key check. anyMultipleOf8 accepts every positive
// multiple of 8 as a key length (subVerifySessionKeyHash); hashMismatch is
// the code for a key that does not match its hash.
int CheckSessionKey(CryptoContext& crypto, const std::u16string& sessionKey, const std::u16string& sessionKeyHash,
                    bool anyMultipleOf8, int32_t hashMismatch, SecureBytes& key) {
  {
    // The private key is needed for this step alone, so the block ends its lifetime before the
    // length and hash checks.
    LoadedKeys loaded(crypto);
    int code = detail::DecipherSessionKey(loaded.keys(), sessionKey, key);
    if (code != 0) return code;
  }
  size_t n = key.size();
  // The DES commands take one, two or three 8-byte DES keys. The verify command also passes a
  // 32-byte key, for example, but not an empty one.
  bool lengthOk = anyMultipleOf8 ? (n > 0 && n % kDesBlock == 0) : (n == 8 || n == 16 || n == 24);
  if (!lengthOk) return rc::kKeyDecipherFailed;
  int code = detail::CheckKeyHash(key, sessionKeyHash);
  // A mismatch alone is translated to the caller's code; bad hex in the hash text keeps its own.
  if (code == rc::kKeyHashMismatch) return hashMismatch;
  return code;
}

// Steps 2 to 4 of the DES commands: the session key, then the data text.
int PrepareDesOperation(CryptoContext& crypto, const std::u16string& sessionKeyHash, const std::u16string& sessionKey,
                        int32_t dataLen, const std::u16string& data, size_t maxHex, SecureBytes& key,
                        SecureBytes& bytes) {
  // The key is checked before the data, so when both are bad the caller sees the key's code.
  int code = CheckSessionKey(crypto, sessionKey, sessionKeyHash, false, rc::kKeyHashMismatch, key);
  if (code != 0) return code;
  // dataLen counts bytes and data holds two hex characters for each, so 16 goes with 32
  // characters. The 64-bit product keeps a large dataLen from overflowing when doubled.
  if (dataLen < 0 || static_cast<int64_t>(dataLen) * 2 != static_cast<int64_t>(data.size()) || data.size() > maxHex)
    return rc::kBadParameter;
  if (Hex_DecodeWide(data, bytes) != 0) return rc::kBadHexCharacter;
  return 0;
}

}  // namespace

namespace detail {

int DecipherSessionKey(const KeyBuffers& keys, const std::u16string& sessionKeyHex, SecureBytes& key) {
  std::vector<uint8_t> cipher;
  if (Hex_DecodeWide(sessionKeyHex, cipher) != 0) return rc::kBadHexCharacter;
  // A cipher text longer than the modulus is refused by the decipher itself.
  if (RSA_Asn1KeyDecipher(keys, key, cipher) != 0) {
    WipeBytes(key);
    // Bad padding, an oversized cipher text and an unusable private key all give this one code, so
    // the caller cannot tell them apart.
    return rc::kKeyDecipherFailed;
  }
  return 0;
}

int CheckKeyHash(std::span<const uint8_t> key, const std::u16string& hashHex) {
  std::vector<uint8_t> expected;
  if (Hex_DecodeWide(hashHex, expected) != 0) return rc::kBadHexCharacter;
  Sha1Digest digest;
  if (SHA1_Digest(key, digest) != 0) return rc::kKeyHashMismatch;
  // The size test comes first because the comparison reads kSha1Bytes from both buffers.
  // CRYPTO_memcmp takes the same time wherever the first difference lies.
  if (expected.size() != kSha1Bytes || CRYPTO_memcmp(expected.data(), digest.data(), kSha1Bytes) != 0)
    return rc::kKeyHashMismatch;
  return 0;
}

// The result has a fixed length of two DES keys: a longer session key is cut to it and a shorter
// one is filled up with zero bytes.
SecureBytes TwoKeyTdeaKey(std::span<const uint8_t> sessionKey) {
  SecureBytes key(2 * kDesKeyBytes, 0);
  std::copy_n(sessionKey.begin(), std::min(sessionKey.size(), key.size()), key.begin());
  return key;
}

}  // namespace detail

// RN1 is deciphered with the agent key and its signature checked with the server key before RN2 is
// made. RN2 is then enciphered for the server and signed by the agent, all under one load of the
// keys.
int subVerifyRN1andGenerateRN2(CryptoContext& crypto, CDataProcess& log, int32_t encLen,
                               const std::u16string* cpukEncryptedRN1, int32_t signLen,
                               const std::u16string* sprkSignRN1, SessionKeyResults results) {
  log.LogNarrow("  [subVerifyRN1andGenerateRN2]");
  log.Logf("    EncLen=%d,  CpukEncryptedRN1=%s", encLen, Utf8(cpukEncryptedRN1).c_str());
  log.Logf("    SignLen=%d, SprkSignRN1=%s", signLen, Utf8(sprkSignRN1).c_str());
  if (!cpukEncryptedRN1 || !sprkSignRN1) return rc::kMissingText;
  // The lengths count bytes and the texts hold hex, so an encLen of 128 needs 256 characters.
  if (static_cast<int64_t>(encLen) * 2 != static_cast<int64_t>(cpukEncryptedRN1->size())) return rc::kEncLenMismatch;
  if (static_cast<int64_t>(signLen) * 2 != static_cast<int64_t>(sprkSignRN1->size())) return rc::kSignLenMismatch;
  if (!IsRsaHexLength(cpukEncryptedRN1->size()) || !IsRsaHexLength(sprkSignRN1->size())) return rc::kTextLength;

  // The flag stays 0 until the last step. The argument checks above return before this line and
  // leave it as it was.
  results.sessionKeyFlag = 0;
  std::vector<uint8_t> encryptedRN1;
  if (Hex_DecodeWide(*cpukEncryptedRN1, encryptedRN1) != 0) return rc::kBadHexCharacter;

  SecureBytes rn1;
  SecureBytes rn2(kRandomNumberBytes, 0);
  {
    LoadedKeys loaded(crypto);  // wiped on every way out of this block
    if (RSA_Asn1KeyDecipher(loaded.keys(), rn1, encryptedRN1) != 0) {
      log.Logf("    RSA_Asn1KeyDecipher, rc=0x%x", rc::kKeyDecipherFailed);
      return rc::kKeyDecipherFailed;
    }
    // A well-padded message of another length is refused here, before its signature is looked at.
    if (rn1.size() != kRandomNumberBytes) return rc::kKeyDecipherFailed;

    std::vector<uint8_t> signature;
    if (Hex_DecodeWide(*sprkSignRN1, signature) != 0) return rc::kBadHexCharacter;
    if (RSA_Asn1_PKCS1_Verify_Data(loaded.keys(), rn1, signature) != 0) {
      log.Logf("    RSA_Asn1_PKCS1_Verify_Data, rc=0x%x", rc::kRn1SignatureBad);
      return rc::kRn1SignatureBad;
    }

    std::vector<uint8_t> encryptedRN2;
    // Odd parity matters here: it leaves no zero byte, and RSA_Asn1_PKCS1_Sign_Data below refuses
    // data that begins with one.
    if (GenRandomBlock(std::span<uint8_t, kRandomBlockBytes>(rn2.data(), kRandomBlockBytes), kParityOdd) != 0 ||
        RSA_Asn1KeyEncipher(loaded.keys(), encryptedRN2, rn2) != 0) {
      log.Logf("    RSA_Asn1KeyEncipher, rc=0x%x", rc::kRn2EncipherFailed);
      return rc::kRn2EncipherFailed;
    }
    // Written before signing is tried, so a signing failure leaves this text set while the flag is
    // still 0.
    results.encryptRN2 = Hex_EncodeWide(encryptedRN2);

    std::vector<uint8_t> signedRN2;
    if (RSA_Asn1_PKCS1_Sign_Data(loaded.keys(), rn2, signedRN2) != 0) {
      log.Logf("    RSA_Asn1KeyEncipher, rc=0x%x", rc::kRn2SignFailed);
      return rc::kRn2SignFailed;
    }
    results.encryptHashRN2 = Hex_EncodeWide(signedRN2);
  }

  // RN1 comes first, then RN2. The order is part of the protocol, since the other side must join
  // the halves the same way to get the same key and hash.
  SecureBytes sessionKey(rn1);
  sessionKey.insert(sessionKey.end(), rn2.begin(), rn2.end());
  Sha1Digest digest;
  SHA1_Digest(sessionKey, digest);
  WipeBytes(sessionKey);
  results.sessionKeyHash = Hex_EncodeWide(digest);
  results.sessionKeyFlag = 1;
  log.LogNarrow("  [subVerifyRN1andGenerateRN2 success]");
  return 0;
}

int subVerifySessionKeyHash(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKey,
                            const std::u16string* sessionKeyHash) {
  LogEntry(log, "  [subVerifySessionKeyHash]", sessionKeyHash, sessionKey);
  if (!sessionKey || !sessionKeyHash) return rc::kMissingText;
  if (sessionKeyHash->size() != kKeyHashHexLength || !IsRsaHexLength(sessionKey->size()))
    return rc::kVerifyHashHexLength;
  SecureBytes key;
  // Differs from the DES commands in two ways: key lengths beyond 24 bytes pass, and a wrong hash
  // is reported as kFailed.
  int code = CheckSessionKey(crypto, *sessionKey, *sessionKeyHash, true, rc::kFailed, key);
  WipeBytes(key);
  return code;
}

int subDESEncipher(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKeyHash,
                   const std::u16string* sessionKey, int32_t dataLen, const std::u16string* data,
                   std::u16string& encData) {
  LogEntry(log, "  [subDESEncipher]", sessionKeyHash, sessionKey);
  LogPlainSize(log, "Data", data ? data->size() : 0);
  if (!sessionKeyHash || !sessionKey || !data) return rc::kMissingText;
  SecureBytes key;
  SecureBytes plain;
  int code = PrepareDesOperation(crypto, *sessionKeyHash, *sessionKey, dataLen, *data, kMaxDesDataHex, key, plain);
  std::vector<uint8_t> cipher;
  // The key variant follows the real key length, unlike in BinEncipher, which brings each key to
  // one length first. A failed preparation skips the cipher and keeps its own code.
  if (code == 0 && DES_Encipher(plain, cipher, key, KeyVariantForLength(key.size()), kModeCbcPadded, kZeroIv) != 0)
    code = rc::kCipherFailed;
  if (code != 0) return code;
  encData = Hex_EncodeWide(cipher);
  log.Logf("    EncData=%s", Utf16ToUtf8(encData).c_str());
  return 0;
}

int subDESDecipher(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKeyHash,
                   const std::u16string* sessionKey, int32_t dataLen, const std::u16string* data,
                   SecureU16Text& decData) {
  LogEntry(log, "  [subDESDecipher]", sessionKeyHash, sessionKey);
  log.Logf("    Data=%s", Utf8(data).c_str());
  if (!sessionKeyHash || !sessionKey || !data) return rc::kMissingText;
  SecureBytes key;
  SecureBytes cipher;
  int code = PrepareDesOperation(crypto, *sessionKeyHash, *sessionKey, dataLen, *data, kMaxDesDataHex, key, cipher);
  SecureBytes plain;
  if (code == 0 && DES_Decipher(kZeroIv, cipher, key, plain, KeyVariantForLength(key.size())) != 0)
    code = rc::kCipherFailed;
  if (code != 0) return code;
  Hex_EncodeWide(plain, decData);
  LogPlainSize(log, "DecData", decData.size());
  return 0;
}

int subDESDecipher(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKeyHash,
                   const std::u16string* sessionKey, int32_t dataLen, const std::u16string* data,
                   std::u16string& decData) {
  SecureU16Text out;
  int code = subDESDecipher(crypto, log, sessionKeyHash, sessionKey, dataLen, data, out);
  // The caller's string is replaced on success alone; after a failure it still holds its earlier
  // content.
  if (code == 0) decData.assign(out.view());
  return code;
}

// Takes the session key before its hash, the reverse of the other DES commands. Both are the same
// pointer type, so arguments in the wrong order still compile.
int subDESDecipherText(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKey,
                       const std::u16string* sessionKeyHash, int32_t dataLen, const std::u16string* data,
                       std::u16string& text) {
  LogEntry(log, "  [subDESDecipher]", sessionKeyHash, sessionKey);
  log.Logf("    Data=%s", Utf8(data).c_str());
  if (!sessionKeyHash || !sessionKey || !data) return rc::kMissingText;
  if (sessionKeyHash->size() != kKeyHashHexLength || !IsRsaHexLength(sessionKey->size())) return rc::kTextLength;
  // Key, cipher and plain bytes are wiped on every way out, the failed
  // padding check included.
  SecureBytes key;
  SecureBytes cipher;
  int code = PrepareDesOperation(crypto, *sessionKeyHash, *sessionKey, dataLen, *data, kMaxDesTextHex, key, cipher);
  SecureBytes plain;
  if (code == 0 && DES_Decipher(kZeroIv, cipher, key, plain, KeyVariantForLength(key.size())) != 0)
    code = rc::kCipherFailed;
  if (code != 0) return code;
  // Missing bytes read as zero, as in a zero-filled buffer.
  auto at = [&](size_t i) -> uint8_t { return i < plain.size() ? plain[i] : 0; };
  SecureU16Text out;
  out.reserve(plain.size());
  // Picks the text form from the second and fourth bytes. In 31 32 33 34 the second is non-zero,
  // so each byte becomes one character, "1234". In 31 00 32 00 both are zero, so byte pairs are
  // read low byte first, giving "12". Wide text is therefore recognised when its first two units
  // are below 0x0100.
  if (at(1) != 0 || at(3) != 0) {
    for (uint8_t b : plain) out.push_back(b);
  } else {
    for (size_t i = 0; i < plain.size(); i += 2) out.push_back(static_cast<char16_t>(at(i) | (at(i + 1) << 8)));
  }
  // Cuts the text at its first NUL, dropping the terminator and whatever follows it; without a NUL
  // the whole text stays.
  out.resize(std::min(out.size(), out.find(u'\0')));
  // The first change to text: each failure above returns before it, leaving the caller's string as
  // it was.
  WipeContainer(text);
  text.assign(out.view());
  return 0;
}

namespace {
int BinEncipher(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKeyHash,
                const std::u16string* sessionKey, std::span<const uint8_t> bytes, std::u16string& text) {
  LogEntry(log, "    [subBinEncipher]", sessionKeyHash, sessionKey);
  if (!sessionKeyHash || !sessionKey) return rc::kMissingText;
  SecureBytes key;
  int code = CheckSessionKey(crypto, *sessionKey, *sessionKeyHash, false, rc::kKeyHashMismatch, key);
  if (code != 0) return code;
  // The size limit is reported with the same code as a failed allocation, and a length equal to
  // the limit is already refused.
  if (bytes.size() >= kMaxBinEncipherBytes) return rc::kNoMemory;
  // The cipher call below names the two-key variant whatever the session key's length, so the key
  // is first brought to the length that variant needs.
  SecureBytes tdeaKey = detail::TwoKeyTdeaKey(key);
  std::vector<uint8_t> cipher;
  code = DES_Encipher(bytes, cipher, tdeaKey, kKeyTwoKeyTdea, kModeCbcPadded, kZeroIv);
  if (code != 0) return rc::kCipherFailed;
  std::u16string out;
  // SIZE_MAX sets no practical limit on the output. A result of zero or less counts as a failure,
  // and text is swapped in only after this check.
  if (Base64_EncodeWide(cipher, SIZE_MAX, out) <= 0) return rc::kCipherFailed;
  text.swap(out);
  return 0;
}
}  // namespace

int subBinEncipher(CryptoContext& crypto, CDataProcess& log, const std::u16string* sessionKeyHash,
                   const std::u16string* sessionKey, std::span<const uint8_t> bytes, std::u16string& text) {
  // Key loading, hex decoding and enciphering all allocate, so the handler spans the whole call
  // and turns std::bad_alloc into a return code. The locals of BinEncipher are destroyed as the
  // exception passes.
  try {
    return BinEncipher(crypto, log, sessionKeyHash, sessionKey, bytes, text);
  } catch (const std::bad_alloc&) {
    return rc::kNoMemory;
  }
}

}  // namespace zk::crypto
