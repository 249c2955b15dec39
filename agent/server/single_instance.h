// The newest copy of the agent wins: start-up ends every older one by name.
#pragma once

#include <chrono>
#include <string>

namespace zk {

inline constexpr char kAgentProcessName[] = "ZynKolvarAgent";
inline constexpr std::chrono::milliseconds kPauseAfterEachEnded{1000};
inline constexpr std::chrono::milliseconds kPauseBeforeListening{100};

// Ends every other process whose executable name equals processName
// (case-insensitive, whole name). Returns how many were ended.
int TerminateOtherInstances(const std::string& processName);

}  // namespace zk
