// The agent's last known run state, kept in "ZYN/info.ini" under the
// application-data folder: section "Settings", key "Service", a 10-character
// value whose character at index 6 is the state digit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zk::monitor {

// Run state: 0 the agent runs; any other value, it is stopped.
inline constexpr int kAgentRunning = 0;
inline constexpr int kAgentStopped = 1;

// Result codes of reading and writing the file.
inline constexpr int kRunStateOk = 0;
inline constexpr int kNoAppDataFolder = 100;
inline constexpr int kSettingsFileMissing = 105;
inline constexpr int kSettingsFileEmpty = 106;

inline constexpr char kSettingsFolder[] = "ZYN";
inline constexpr char kSettingsFileName[] = "info.ini";
inline constexpr size_t kMaxSettingsFileSize = 1 << 20;
inline constexpr char kSettingsSection[] = "Settings";
inline constexpr char kServiceKey[] = "Service";
// The value read when the key is absent (run state 0).
inline constexpr char kDefaultServiceValue[] = "01234507890";
inline constexpr size_t kStateDigitIndex = 6;
// The identity renewal the customer has seen (see tray_state.h).
inline constexpr char kTraySection[] = "Tray";
inline constexpr char kRenewalSeenKey[] = "RenewalSeen";

// The stored value for a state at a time: the seconds' low 32 bits as at
// least nine hex digits, index 6 replaced by the state digit, and a tenth
// character repeating the one at index 3.
std::string FormatServiceValue(uint32_t seconds, int runState);

// The run state a stored value records (its character at index 6 minus
// '0'); a value too short to hold that character counts as stopped.
int RunStateOfValue(std::string_view value);

class RunStateFile {
 public:
  explicit RunStateFile(std::optional<std::filesystem::path> appDataFolder);

  // Reads the state into runState (left alone when the file is missing or
  // empty). Returns kRunStateOk, kNoAppDataFolder, kSettingsFileMissing or
  // kSettingsFileEmpty.
  int Read(int& runState) const;

  // Writes the state stamped with the time, keeping every other line of the
  // file; creates the folder 0700 (replacing a file that stands in its
  // place). A folder of the user's open to the group is tightened (said on
  // stderr); one of another user, or one others may change, is refused.
  // Returns kRunStateOk or kNoAppDataFolder (also when the folder or file
  // cannot be written).
  int Write(int runState, uint32_t seconds) const;

  // The renewal the customer has seen, empty when none is recorded; and
  // recording one (kRunStateOk or kNoAppDataFolder, as Write).
  std::string ReadRenewalSeen() const;
  int WriteRenewalSeen(const std::string& key) const;

  std::optional<std::filesystem::path> path() const;

 private:
  std::optional<std::string> ReadText() const;
  int WriteValue(const char* section, const char* key, const std::string& value) const;

  std::optional<std::filesystem::path> appData_;
};

}  // namespace zk::monitor
