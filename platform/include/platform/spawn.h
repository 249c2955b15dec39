// Starting programs directly, never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Runs the program with the arguments and waits for it. Returns its exit
// code, or -1 when it could not be started or did not exit normally.
int RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments);

inline constexpr int kRunTimedOut = -2;

// The same, waiting at most limit: past it the program is killed and the
// result is kRunTimedOut.
int RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               std::chrono::milliseconds limit);

// The same, keeping what the program writes on its standard output (at most
// maxOutput bytes; the rest is read and dropped) in output.
int RunAndCapture(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds limit, std::string& output, size_t maxOutput = 65536);

// Starts the program detached from this one (a session of its own, not a
// child of this process, so it outlives it and is never left as a zombie
// here). Returns its pid, or -1 when it could not be started.
int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace platform
