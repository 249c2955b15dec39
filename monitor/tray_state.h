// What the tray shows: the agent's state as the process list and the agent's
// own state file tell it, with the title, tip and one sentence of what to do
// for each state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent_state_file.h"

namespace zk::monitor {

enum class TrayState {
  Running,
  Stopped,
  NotConfigured,    // the agent found no bank settings
  IdentityRenewed,  // runs with a new certificate: browsers to restart
  NoPort,           // every one of its ports was held (another user, another program)
};

struct TrayInputs {
  // The agents running now (this user's and root's); empty when none.
  std::vector<int> agentPids;
  std::optional<AgentStateRecord> record;
  // The customer has seen this record's identity renewal.
  bool renewalSeen = false;
};

// A running agent shows Running, or IdentityRenewed while the file it wrote
// (its Pid) says its identity was renewed and the customer has not seen it;
// a file that names a running agent also gives that agent's not-configured
// or no-port state. With no agent running, the file's not-configured or
// no-port state shows whoever wrote it, anything else Stopped.
TrayState DeriveTrayState(const TrayInputs& inputs);

// Tells one renewal from another: the writing agent's pid and the file's
// time. Empty when the record holds no renewal.
std::string RenewalKey(const std::optional<AgentStateRecord>& record);

// The status window's title, and the tray icon's tip.
std::u16string TitleFor(TrayState state);
std::u16string TipFor(TrayState state);
// The tip in at most limit characters, for a tray that holds no more (the
// Windows notification area: 127): its lines that fit whole, in order,
// and at least the first, cut to the limit if it must be.
std::u16string TipWithin(TrayState state, size_t limit);
// What to do, one sentence in Traditional Chinese and the same in English.
std::u16string AdviceFor(TrayState state);
std::u16string EnglishAdviceFor(TrayState state);
// States the customer is told of in a message when they appear.
bool NeedsAttention(TrayState state);

}  // namespace zk::monitor
