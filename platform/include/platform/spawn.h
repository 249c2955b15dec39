// Starting programs directly, never through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Runs the program with the arguments and waits for it. Returns its exit
// code, or -1 when it could not be started or did not exit normally.
int RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Starts the program detached from this one. Returns its pid or -1.
int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace platform
