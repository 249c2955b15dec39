// FileTransfer: the customer chooses a local file in the agent's file-open
// dialog; its content and its full path are enciphered under the session
// key for the page to upload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/diagnostic_log.h"
#include "base/return_codes.h"
#include "transactions/transaction_dialogs.h"

namespace zk::crypto {
class CryptoContext;
}

namespace zk::transactions {

inline constexpr uint64_t kMaxTransferFileBytes = uint64_t{640} * 1024;

// What these results mean here (their catalogue names are the general ones).
inline constexpr int32_t kFileCancelled = rc::kFailed;             // -1: cancelled, or a refused path
inline constexpr int32_t kFileNameTooShort = rc::kExpModulusZero;  // -2: path under 3 characters
inline constexpr size_t kMinTransferPathLength = 3;

// Kept for the getters; each is replaced only when the transfer gets there.
struct FileTransferOutputs {
  std::u16string& clearFileName;
  std::u16string& encFileName;  // base64 of the enciphered UTF-16 path
  int32_t& clearFileLength;
};

// True for a path holding "..\", "../", "./" or ".\" anywhere.
bool PathRefused(std::u16string_view path);

// 0 with the base64 of the enciphered content in encContent; -1 (cancelled
// or refused path), -2 (path under 3 characters), 999 (over 655360 bytes),
// 1 (not readable; a message box told the customer), or the encipher's code
// (0x1003 for an empty file).
int32_t FileTransfer(crypto::CryptoContext& crypto, CDataProcess& log, TransactionDialogs& dialogs,
                     const std::u16string* sessionKeyHash, const std::u16string* sessionKey, FileTransferOutputs out,
                     std::u16string& encContent);

}  // namespace zk::transactions
