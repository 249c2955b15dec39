// Starting programs directly, never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What the file name of a program ends in: ".exe" on Windows, nothing
// elsewhere.
#ifdef _WIN32
inline constexpr char kProgramSuffix[] = ".exe";
#else
inline constexpr char kProgramSuffix[] = "";
#endif

// Runs the program with the arguments and waits for it. Returns its exit
// code, or -1 when it could not be started or did not exit normally.
int RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments);

inline constexpr int kRunTimedOut = -2;

// The same, waiting at most limit: past it the program is killed and the
// result is kRunTimedOut.
int RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               std::chrono::milliseconds limit);

// What a program run by RunCaptured ended with and wrote.
struct CapturedRun {
  // The exit code; -1 when the program could not be started or did not exit
  // normally, kRunTimedOut when it was killed at the limit.
  int exitCode = -1;
  std::string out;  // its standard output (at most kCapturedRunLimit bytes kept)
  std::string err;  // its standard error (the same limit)
};

inline constexpr size_t kCapturedRunLimit = size_t{4} << 20;

// Runs the program with the arguments, standard input from /dev/null, and
// waits at most limit for it to end (killed past it), keeping what it writes.
CapturedRun RunCaptured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds limit);

// The first executable file of that name in the folders of PATH (or
// /usr/bin:/bin when PATH is unset), or nothing.
std::optional<std::filesystem::path> FindProgramOnPath(const std::string& name);

// Starts the program detached from this one (a session of its own, not a
// child of this process, so it outlives it and is never left as a zombie
// here). Returns its pid, or -1 when it could not be started.
int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace platform
