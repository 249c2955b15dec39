// Return codes of the cipher, hash, RSA, key-table and session-key layers.
#pragma once

#include <cstdint>

namespace zk::crypto::rc {

// Block cipher (DES / TDEA) and signature entry checks.
inline constexpr int32_t kMissingArgument = 0x3000;  // missing pointer; also an unknown key variant
inline constexpr int32_t kLengthNotBlockMultiple = 0x3001;
inline constexpr int32_t kBadPadding = 0x3002;

// Stored blob decipher.
inline constexpr int32_t kBlobMissingArgument = -3;
inline constexpr int32_t kBlobBadPadding = -1;

// RSA and the DER key reader.
inline constexpr int32_t kDigestInfoMismatch = 0x300D;
inline constexpr int32_t kNoIntegerMemory = 0x300E;
inline constexpr int32_t kSignatureTooLong = 0x3011;
inline constexpr int32_t kNotAnInteger = 0x3013;
inline constexpr int32_t kNoContentMemory = 2;
inline constexpr int32_t kBadLength = 5;               // length octets; modulus below 19 bytes
inline constexpr int32_t kKeyIntegerDoesNotFit = 123;  // also: modulus over 142 bytes
inline constexpr int32_t kEqualPrimes = 23;
inline constexpr int32_t kExpFailed = -1;
inline constexpr int32_t kExpModulusZero = -2;
inline constexpr int32_t kExpBaseNotBelowModulus = -3;  // also: cipher text / signature not below the modulus
inline constexpr int32_t kMessageTooLong = -4;          // also: exponent not below the modulus
inline constexpr int32_t kExpNoReciprocal = -5;
inline constexpr int32_t kBadBlockFormat = -9;
inline constexpr int32_t kResultEqualsInput = -10;

// Session-key protocol.
inline constexpr int32_t kDataLength = 0x1001;
inline constexpr int32_t kHexLength = 0x1002;
inline constexpr int32_t kMissingText = 0x1003;
inline constexpr int32_t kEncLenMismatch = 0x1004;
inline constexpr int32_t kSignLenMismatch = 0x1005;
inline constexpr int32_t kBadHexCharacter = 0x1006;
inline constexpr int32_t kKeyDecipherFailed = 0x1301;
inline constexpr int32_t kRn2EncipherFailed = 0x1302;
inline constexpr int32_t kRn2SignFailed = 0x1303;
inline constexpr int32_t kRn1SignatureBad = 0x1304;
inline constexpr int32_t kCipherFailed = 0x1305;
inline constexpr int32_t kKeyHashMismatch = 0x1306;
inline constexpr int32_t kNoMemory = 0x1401;
inline constexpr int32_t kVerifyHexLength = 0x01001002;  // subVerifySessionKeyHash only
inline constexpr int32_t kVerifyHashMismatch = -1;       // subVerifySessionKeyHash only

// Step-numbered codes of the dialog-oriented session ciphers.
inline constexpr int32_t kStepMissingInput = 0x01001003;
inline constexpr int32_t kStepBadKeyHex = 0x02001006;
inline constexpr int32_t kStepKeyDecipher = 0x03001301;
inline constexpr int32_t kStepKeyLength = 0x04001301;
inline constexpr int32_t kStepBadHashHex = 0x05001006;
inline constexpr int32_t kStepHashMismatch = 0x06001306;
inline constexpr int32_t kStepBadData = 0x09001006;
inline constexpr int32_t kStepDataTooLong = 0x09001001;  // input beyond the work-area limits
inline constexpr int32_t kStepCipherFailed = 0x0A001305;
inline constexpr int32_t kBadMode = 0x1001;

// Random generator: the system's entropy source failed (never expected).
inline constexpr int32_t kRandomFailed = -1;

}  // namespace zk::crypto::rc
