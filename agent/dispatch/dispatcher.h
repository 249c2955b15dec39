// Turns one parsed request into one command call and its answer body.
#pragma once

#include <string>

#include "base/request_record.h"
#include "dispatch/agent_services.h"
#include "dispatch/session_state.h"

namespace zk {

inline constexpr size_t kModeCopyLength = 32;
inline constexpr size_t kCommandCopyLength = 64;
inline constexpr size_t kMaxLookedUpParameters = 32;
inline constexpr size_t kMaxLoggedBody = 1999;

class Dispatcher {
 public:
  Dispatcher(AgentState& state, AgentServices& services) : state_(state), services_(services) {}

  // 0: send `body`; -1: close the connection without an answer.
  int DispatchRequest(const RequestRecord& request, std::string& body);

 private:
  int Dispatch(const RequestRecord& request, std::string& body);
  void RefreshLogSwitches(std::string_view command);
  // quiet: the command's answer is written as "success" when not empty.
  void WriteResultLine(std::string_view command, const std::string& body, bool quiet);

  AgentState& state_;
  AgentServices& services_;
};

}  // namespace zk
