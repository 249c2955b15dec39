#include "transactions/file_transfer.h"

#include <vector>

#include "base/message_box.h"
#include "base/return_codes.h"
#include "base/text.h"
#include "base/whole_file.h"
#include "crypto/session_key.h"
#include "platform/path_text.h"

namespace zk::transactions {
namespace {

constexpr std::u16string_view kRefusedParts[] = {u"..\\", u"../", u"./", u".\\"};

std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

}  // namespace

bool PathRefused(std::u16string_view path) {
  for (std::u16string_view part : kRefusedParts)
    if (path.find(part) != std::u16string_view::npos) return true;
  return false;
}

int32_t FileTransfer(crypto::CryptoContext& crypto, CDataProcess& log, TransactionDialogs& dialogs,
                     const std::u16string* sessionKeyHash, const std::u16string* sessionKey, FileTransferOutputs out,
                     std::u16string& encContent) {
  log.LogNarrow("  [FileTransfer]");
  std::optional<std::u16string> chosen = dialogs.ChooseFile();
  if (!chosen) {
    log.Logf("    OnCancel,rc=%d", kFileCancelled);
    return kFileCancelled;
  }
  const std::u16string& path = *chosen;
  if (PathRefused(path)) return kFileCancelled;
  if (path.size() < kMinTransferPathLength) return kFileNameTooShort;
  log.LogWide(u"    FileName=" + path);

  const std::filesystem::path file = platform::PathFromUtf8(Utf16ToUtf8(path));
  // Only a regular file is read (a FIFO or a device would hold the request
  // thread), and the limit holds for the file that is actually read: its
  // size is asked of the opened file, and no more than one byte beyond the
  // limit is read, whatever is put in the path's place meanwhile.
  LimitedFileRead read = ReadRegularFileUpTo(file, kMaxTransferFileBytes);
  if (read.code == rc::kFileUnreadable) return rc::kFileUnreadable;
  const uint64_t size = read.size;
  log.Logf("    FileSize=%llu", static_cast<unsigned long long>(size));
  if (read.code == rc::kFileTooLarge) {
    log.LogWide(u"    超過元件允許長度640*1024位元");
    return rc::kFileTooLarge;
  }
  std::vector<uint8_t>& content = read.bytes;

  out.clearFileLength = static_cast<int32_t>(size);
  std::u16string enciphered;
  // An empty file gives no data to encipher, which the cipher refuses as missing.
  int code = content.empty() ? rc::kMissingText
                             : crypto::subBinEncipher(crypto, log, sessionKeyHash, sessionKey, content, enciphered);
  log.Logf("    subBinEncipher FileData, rc=0x%x", static_cast<uint32_t>(code));
  if (code != 0) return code;
  encContent.swap(enciphered);
  log.Logf("    EnData Len=%zu", encContent.size());

  out.clearFileName = path;
  {
    WaitCursor busy(dialogs);
    std::u16string encName;
    code = crypto::subBinEncipher(crypto, log, sessionKeyHash, sessionKey, Utf16Bytes(path), encName);
    if (code == 0) out.encFileName.swap(encName);
  }
  log.Logf("    subBinEncipher FileName, rc=0x%x", static_cast<uint32_t>(code));
  if (code == 0) log.Logf("    Encipher File Name Len=%zu", out.encFileName.size());
  return code;
}

}  // namespace zk::transactions
