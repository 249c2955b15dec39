// Reads a whole file into memory for the log switch and the file transfer,
// telling the user through a message box when it cannot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zk {

// 0 with the file's bytes (none for a missing or empty file, and for a path
// that names no regular file), or 1 after one of the message boxes
// "檔案%s 無法開啟", "Allocate Buffer Fail", "檔案%s 無法讀取".
int ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out);

}  // namespace zk
