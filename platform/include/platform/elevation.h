// Running a program with the system's administrator rights, the customer
// asked first: through pkexec on Linux (root), through the shell's "runas"
// verb on Windows (the UAC prompt).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Runs the program (an absolute path) elevated and waits at most limit for
// it. Returns its exit code; -1 when it could not be started, the customer
// declined, or it did not exit normally; kRunTimedOut (spawn.h) when it
// still ran at the limit (it is left running: this process may not end it).
int RunElevated(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit);

// True when this process runs with those rights (root; an elevated token).
bool RunningElevated();

}  // namespace platform
