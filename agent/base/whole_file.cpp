/*
 * Loads a file into memory with an upper bound on its size and shows a message box when it cannot
 * be opened or read. Both public functions go through Read, which differs for them in the limit
 * and in how it treats a path that is no regular file. A result beyond the limit is reported by
 * code alone, without a message box.
 */
#include "base/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include "base/message_box.h"
#include "base/return_codes.h"
#include "base/text.h"
#include "platform/files.h"

namespace zk {
namespace {

void Tell(const std::filesystem::path& path, std::u16string_view what) {
  CurrentMessageBoxes().ShowMessage(u"檔案" + Utf8ToUtf16(path.string()) + std::u16string(what));
}

enum class NotRegular { Empty, Refused };

LimitedFileRead Read(const std::filesystem::path& path, uint64_t limit, NotRegular notRegular) {
  LimitedFileRead result;
  platform::OpenedFile file(path);
  if (!file.valid()) {
    // A missing file yields code 0 and no bytes, the same result as an empty file.
    if (file.openError() == ENOENT || file.openError() == ENOTDIR) return result;  // no file: nothing to read
    Tell(path, u" 無法開啟");
    result.code = rc::kFileUnreadable;
    return result;
  }
  const platform::FileStatus status = file.Status();
  if (status.kind != platform::FileKind::Regular) {
    if (notRegular == NotRegular::Empty) return result;
    Tell(path, u" 無法開啟");
    result.code = rc::kFileUnreadable;
    return result;
  }
  // Set before the limit test so that a refusal can report how large the file is.
  result.size = status.size;
  if (status.size > limit) {
    result.code = rc::kFileTooLarge;
    return result;
  }
  if (status.size == 0) return result;
  // One byte beyond the limit tells a file that grew past it since.
  const uint64_t cap = limit >= std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : limit + 1;
  try {
    result.bytes.reserve(static_cast<size_t>(status.size));
    // Fewer bytes than the size seen at opening means the file shrank meanwhile, which counts as a
    // failed read.
    if (!file.ReadUpTo(static_cast<size_t>(cap), result.bytes) || result.bytes.size() < status.size) {
      result.bytes.clear();
      Tell(path, u" 無法讀取");
      result.code = rc::kFileUnreadable;
      return result;
    }
  } catch (const std::bad_alloc&) {
    result.bytes = {};
    CurrentMessageBoxes().ShowMessage(u"Allocate Buffer Fail");
    result.code = rc::kFileUnreadable;
    return result;
  }
  if (result.bytes.size() > limit) {
    result.bytes = {};
    // With limit 100, a file that grew from 90 to 250 bytes stops at 101 and reports 250. If it
    // has shrunk again, 101 is reported, so the size stays above the limit.
    result.size = std::max(file.Status().size, limit + 1);
    result.code = rc::kFileTooLarge;
    return result;
  }
  result.size = result.bytes.size();
  return result;
}

}  // namespace

int ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  LimitedFileRead read = Read(path, std::numeric_limits<uint64_t>::max(), NotRegular::Empty);
  // Replaces the caller's old content in every case; after a failure the vector is empty.
  out.swap(read.bytes);
  return read.code;
}

LimitedFileRead ReadRegularFileUpTo(const std::filesystem::path& path, uint64_t limit) {
  return Read(path, limit, NotRegular::Refused);
}

}  // namespace zk
