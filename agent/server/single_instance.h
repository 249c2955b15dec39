// The newest copy of the agent wins: start-up ends the older copies of the
// same user by name.
#pragma once

#include <chrono>
#include <string>

namespace zk {

inline constexpr char kAgentProcessName[] = "ZynKolvarAgent";
// An older copy is asked to end (SIGTERM: it finishes the request in
// progress, releases the reader and wipes its keys) and killed when it is
// still there after this long.
inline constexpr std::chrono::milliseconds kEndGrace{1500};
inline constexpr std::chrono::milliseconds kPauseAfterEachEnded{1000};
inline constexpr std::chrono::milliseconds kPauseBeforeListening{100};

// Ends every other process of this process's real user whose executable
// name equals processName followed by the system's program suffix (".exe"
// on Windows; case-insensitive, whole name), each through a pidfd (on
// Windows a handle whose image, owner and start are checked first), so that a pid reused meanwhile by another program
// is never signalled. Copies of other users are left running (they listen on other ports of the list). Returns how many
// were ended.
int TerminateOtherInstances(const std::string& processName);

}  // namespace zk
