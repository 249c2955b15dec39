/*
 * Takes a snapshot of the agent's state file and turns its text into a record. Load returns raw
 * text with the modification time, so two snapshots can be compared without parsing; RecordOf
 * parses one later and adds the time, which the text does not hold. A failed load gives an empty
 * optional, which RecordOf passes on.
 */
#include "agent_state_file.h"

#include <charconv>
#include <fstream>
#include <system_error>

#include "base/text.h"
#include "profile_text.h"
#include "run_state_file.h"

namespace zk::monitor {
namespace {

std::optional<int> Number(const std::optional<std::string>& value) {
  // Nine digits at most, so the largest value, 999999999, fits a 32-bit int.
  if (!value || value->empty() || value->size() > 9) return std::nullopt;
  int n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  // from_chars stops at the first character that is not a digit: "53247x" parses 53247 but ends
  // before the x, so it is refused, as are zero and negative numbers.
  if (ec != std::errc{} || end != value->data() + value->size() || n <= 0) return std::nullopt;
  return n;
}

bool Is(const std::optional<std::string>& value, std::string_view expected) {
  return value && EqualsNoCase(*value, expected);
}

}  // namespace

AgentStateRecord ParseAgentState(std::string_view text) {
  auto get = [&](std::string_view key) { return GetProfileValue(text, kAgentStateSection, key); };
  AgentStateRecord record;
  auto state = get("State");
  if (Is(state, "running")) {
    record.state = RecordedState::Running;
  } else if (Is(state, "not-configured")) {
    record.state = RecordedState::NotConfigured;
  } else if (Is(state, "no-port")) {
    record.state = RecordedState::NoPort;
  }
  record.pid = Number(get("Pid"));
  record.port = Number(get("Port"));
  record.identityRenewed = Is(get("IdentityRenewed"), "yes");
  return record;
}

AgentStateFile::AgentStateFile(std::optional<std::filesystem::path> appDataFolder)
    : appData_(std::move(appDataFolder)) {}

std::optional<std::filesystem::path> AgentStateFile::path() const {
  if (!appData_) return std::nullopt;
  return *appData_ / kSettingsFolder / kAgentStateFileName;
}

std::optional<AgentStateFile::Contents> AgentStateFile::Load() const {
  auto file = path();
  if (!file) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*file, ec)) return std::nullopt;
  auto size = std::filesystem::file_size(*file, ec);
  if (ec || size > kMaxAgentStateFileSize) return std::nullopt;
  // Taken before the text is read: if the file is rewritten in between, new text carries the old
  // time, and the next Load differs and is noticed.
  auto time = std::filesystem::last_write_time(*file, ec);
  if (ec) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  Contents contents;
  // One byte over the limit, so a file that grew after the size check fills 4097 bytes and is
  // refused below instead of being cut short.
  contents.text.resize(kMaxAgentStateFileSize + 1);
  in.read(contents.text.data(), static_cast<std::streamsize>(contents.text.size()));
  contents.text.resize(static_cast<size_t>(in.gcount()));
  if (contents.text.size() > kMaxAgentStateFileSize) return std::nullopt;
  contents.writtenAt = std::to_string(time.time_since_epoch().count());
  return contents;
}

std::optional<AgentStateRecord> RecordOf(const std::optional<AgentStateFile::Contents>& contents) {
  if (!contents) return std::nullopt;
  AgentStateRecord record = ParseAgentState(contents->text);
  record.writtenAt = contents->writtenAt;
  return record;
}

}  // namespace zk::monitor
