// Return codes of the transaction flows, the record write and the file
// transfer. The step number sits in the top byte of the flow codes.
#pragma once

#include <cstdint>

namespace zk::transactions::rc {

// The four transaction flows and their connect and Ex3 steps.
inline constexpr int32_t kConnectMissing = 0x1003;          // reader name or expected serial number missing
inline constexpr int32_t kSessionValuesLength = 0x1001002;  // SessionKeyHash not 40 / SessionKey not 254 or 256
inline constexpr int32_t kFieldMissing = 0x2001003;         // record field, PIN or dialog text missing
inline constexpr int32_t kFieldLength = 0x3001002;          // record field of the wrong length
inline constexpr int32_t kNotConfirmed = 0x4001403;         // re-insert dialog without OK; also WRITE 69F0
inline constexpr int32_t kSelectFailed = 0x5001200;
inline constexpr int32_t kSerialMismatch = 0x6001402;
inline constexpr int32_t kPinLength = 0x7001002;
inline constexpr int32_t kPinBlock = 0x8001001;
inline constexpr int32_t kVerify6620 = 0x9001203;
inline constexpr int32_t kVerify6608 = 0x9001206;
inline constexpr int32_t kVerifyStep = 0x09000000;  // or'ed with any other VERIFY failure
inline constexpr int32_t kWrite6610 = 0xA001204;
inline constexpr int32_t kWriteFailed = 0xA001205;
inline constexpr int32_t kTacEncipherStep = 0x11000000;  // added to the code of the TAC encipher

// WriteRecordWithSNUMTACProc.
inline constexpr int32_t kRecordDecipher = 0x1001;   // also a record over 128 bytes and a PIN block that fails
inline constexpr int32_t kRecordBadLength = 0x1002;  // also a PIN of the wrong length
inline constexpr int32_t kRecordMissing = 0x1003;
inline constexpr int32_t kRecordVerify6620 = 0x1203;
inline constexpr int32_t kRecordWrite6610 = 0x1204;  // also VERIFY 6608
inline constexpr int32_t kRecordWriteFailed = 0x1205;
inline constexpr int32_t kRecordPinDecipher = 0x1305;
inline constexpr int32_t kRecordSerialMismatch = 0x1402;
inline constexpr int32_t kRecordNotConfirmed = 0x1403;  // also WRITE 69F0

// FileTransfer.
inline constexpr int32_t kFileCancelled = -1;  // also a refused path
inline constexpr int32_t kFileNameTooShort = -2;
inline constexpr int32_t kFileTooLarge = 999;
inline constexpr int32_t kFileUnreadable = 1;

}  // namespace zk::transactions::rc
