// Reads a whole file into memory for the log switch and the file transfer,
// telling the user through a message box when it cannot. The file is opened
// once and everything is decided on the opened file: its kind, its size and
// the bytes read, so a path swapped for another file between a check and
// the read cannot change what is read or how much memory it takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zk {

// 0 with the file's bytes (none for a missing or empty file, and for a path
// that names no regular file), or 1 after one of the message boxes
// "檔案%s 無法開啟", "Allocate Buffer Fail", "檔案%s 無法讀取".
int ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out);

struct LimitedFileRead {
  // 0; rc::kFileTooLarge (nothing kept); or rc::kFileUnreadable after one of
  // the message boxes above (a path that names no regular file included).
  int code = 0;
  uint64_t size = 0;  // the bytes read; when too large, the opened file's size
  std::vector<uint8_t> bytes;
};

// The regular file at path when it holds at most limit bytes. At most
// limit + 1 bytes are ever read or held, whatever the file's size or growth.
LimitedFileRead ReadRegularFileUpTo(const std::filesystem::path& path, uint64_t limit);

}  // namespace zk
