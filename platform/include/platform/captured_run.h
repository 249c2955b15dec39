// Running a program directly (never through a shell) and reading what it
// writes, for tools the programs drive by their output.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CapturedRun {
  // The exit code; -1 when the program could not be started or did not exit
  // normally, kRunTimedOut (spawn.h) when it was killed at the limit.
  int exitCode = -1;
  std::string out;  // its standard output (at most kCapturedRunLimit bytes kept)
  std::string err;  // its standard error (the same limit)
};

inline constexpr size_t kCapturedRunLimit = size_t{4} << 20;

// Runs the program with the arguments, standard input from /dev/null, and
// waits at most limit for it to end (killed past it).
CapturedRun RunCaptured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds limit);

// The first executable file of that name in the folders of PATH (or
// /usr/bin:/bin when PATH is unset), or nothing.
std::optional<std::filesystem::path> FindProgramOnPath(const std::string& name);

}  // namespace platform
