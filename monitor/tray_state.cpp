/*
 * Decides which single state the tray shows and supplies its texts. DeriveTrayState weighs the
 * running agents' pids against the agent's state record; the resulting state then picks a title
 * with its Chinese and English advice. TipWithin shortens a tip by whole lines. Nothing is kept
 * between calls, so whether the customer has seen a renewal must come in with the inputs.
 */
#include "tray_state.h"

#include <algorithm>

#include "monitor_texts.h"

namespace zk::monitor {
namespace {

struct StateTexts {
  const char16_t* title;
  const char16_t* advice;
  const char16_t* english;
};

StateTexts TextsOf(TrayState state) {
  switch (state) {
    case TrayState::Running:
      return {kTitleRunning, kAdviceRunning, kEnglishRunning};
    case TrayState::Stopped:
      return {kTitleStopped, kAdviceStopped, kEnglishStopped};
    case TrayState::NotConfigured:
      return {kTitleNotConfigured, kAdviceNotConfigured, kEnglishNotConfigured};
    case TrayState::IdentityRenewed:
      return {kTitleIdentityRenewed, kAdviceIdentityRenewed, kEnglishIdentityRenewed};
    case TrayState::NoPort:
      return {kTitleNoPort, kAdviceNoPort, kEnglishNoPort};
  }
  // Reached only by a value outside the enumeration, which reads as stopped.
  return {kTitleStopped, kAdviceStopped, kEnglishStopped};
}

std::optional<TrayState> FailureOf(const AgentStateRecord& record) {
  if (record.state == RecordedState::NotConfigured) return TrayState::NotConfigured;
  if (record.state == RecordedState::NoPort) return TrayState::NoPort;
  return std::nullopt;
}

}  // namespace

// With agents running, the record counts only if its pid is among them: agents {412} and a record
// by pid 300 give Running even if that record says NoPort. A failure is tested before the renewal,
// so it wins when a record holds both.
TrayState DeriveTrayState(const TrayInputs& in) {
  const auto& pids = in.agentPids;
  if (!pids.empty()) {
    bool written = in.record && in.record->pid && std::ranges::find(pids, *in.record->pid) != pids.end();
    if (!written) return TrayState::Running;
    if (auto failure = FailureOf(*in.record)) return *failure;
    return in.record->identityRenewed && !in.renewalSeen ? TrayState::IdentityRenewed : TrayState::Running;
  }
  if (in.record) {
    if (auto failure = FailureOf(*in.record)) return *failure;
  }
  return TrayState::Stopped;
}

std::string RenewalKey(const std::optional<AgentStateRecord>& record) {
  if (!record || !record->identityRenewed || !record->pid) return {};
  return std::to_string(*record->pid) + "@" + record->writtenAt;
}

std::u16string TitleFor(TrayState state) { return TextsOf(state).title; }

std::u16string TipFor(TrayState state) {
  // Running and stopped keep their short tips; the other states say what
  // to do in the tip itself.
  if (state == TrayState::Running) return kTipRunning;
  if (state == TrayState::Stopped) return kTitleStopped;
  StateTexts t = TextsOf(state);
  return std::u16string(t.title) + u"\n" + t.advice + u"\n" + t.english;
}

// Adds lines while they fit, counting one more character for each line break. NotConfigured at
// limit 127: the title takes 16, the Chinese advice brings it to 16 + 1 + 49 = 66, and the English
// line of 130 no longer fits, so 66 characters come back.
std::u16string TipWithin(TrayState state, size_t limit) {
  const std::u16string tip = TipFor(state);
  std::u16string out;
  size_t start = 0;
  while (start <= tip.size()) {
    size_t end = std::min(tip.find(u'\n', start), tip.size());
    std::u16string_view line(tip.data() + start, end - start);
    size_t needed = out.size() + (out.empty() ? 0 : 1) + line.size();
    if (needed > limit) {
      if (out.empty()) {
        out = line.substr(0, limit);
        // Never half a character.
        if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
      }
      break;
    }
    if (!out.empty()) out += u'\n';
    out += line;
    start = end + 1;
  }
  return out;
}

std::u16string AdviceFor(TrayState state) { return TextsOf(state).advice; }
std::u16string EnglishAdviceFor(TrayState state) { return TextsOf(state).english; }

bool NeedsAttention(TrayState state) {
  return state == TrayState::NotConfigured || state == TrayState::IdentityRenewed || state == TrayState::NoPort;
}

}  // namespace zk::monitor
