// Whole-file reads and line appends without buffering surprises.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class ReadResult { Ok, Missing, Unreadable };

// Reads the whole file; Missing when it does not exist.
ReadResult ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& out);

// File size, or -1 when the file does not exist or is not a regular file.
long long FileSize(const std::filesystem::path& path);

// Appends bytes to the file in one write (creating it), so concurrent writers
// never interleave inside a line. Returns 0 or the system's error number.
int AppendToFile(const std::filesystem::path& path, std::string_view bytes);

// Deletes a file. Returns 0 or the system's error number.
int DeleteFile(const std::filesystem::path& path);

}  // namespace platform

namespace platform {

// The regular file in folder whose name equals name without regard to case
// (an exact match first), or nothing.
std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& folder, const std::string& name);

}  // namespace platform
