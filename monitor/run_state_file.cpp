#include "run_state_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/own_folder.h"
#include "platform/private_profile.h"
#include "profile_text.h"

namespace zk::monitor {

std::string FormatServiceValue(uint32_t seconds, int runState) {
  char text[16];
  // A 32-bit number has at most eight hex digits, so this gives exactly nine characters:
  // 0x65a1b2c3 becomes "065a1b2c3". The state digit then overwrites one of them.
  std::snprintf(text, sizeof text, "%.9x", seconds);  // at least nine digits, zero-padded
  std::string value(text);
  value[kStateDigitIndex] = static_cast<char>('0' + (runState == kAgentRunning ? 0 : 1));
  value.resize(9);
  // Copied after the state digit is set, so the tenth character repeats the fourth as it finally
  // stands.
  value.push_back(value[3]);
  return value;
}

int RunStateOfValue(std::string_view value) {
  // A value too short to hold the state digit counts as stopped.
  if (value.size() <= kStateDigitIndex) return kAgentStopped;
  return value[kStateDigitIndex] - '0';
}

RunStateFile::RunStateFile(std::optional<std::filesystem::path> appDataFolder) : appData_(std::move(appDataFolder)) {}

std::optional<std::filesystem::path> RunStateFile::path() const {
  if (!appData_) return std::nullopt;
  return *appData_ / kSettingsFolder / kSettingsFileName;
}

// Sets runState only when it returns kRunStateOk; on the other results the caller's value is
// untouched.
int RunStateFile::Read(int& runState) const {
  std::error_code ec;
  if (!appData_ || !std::filesystem::is_directory(*appData_, ec)) return kNoAppDataFolder;
  auto file = *path();
  if (!std::filesystem::is_regular_file(file, ec)) return kSettingsFileMissing;
  std::ifstream in(file, std::ios::binary);
  if (!in) return kSettingsFileMissing;
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().empty()) return kSettingsFileEmpty;
  auto value = GetProfileValue(text.str(), kSettingsSection, kServiceKey);
  // A file without the key is no failure: the default value supplies the state.
  runState = RunStateOfValue(value ? *value : std::string(kDefaultServiceValue));
  return kRunStateOk;
}

int RunStateFile::Write(int runState, uint32_t seconds) const {
  return WriteValue(kSettingsSection, kServiceKey, FormatServiceValue(seconds, runState));
}

std::optional<std::string> RunStateFile::ReadText() const {
  auto file = path();
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string RunStateFile::ReadRenewalSeen() const {
  auto text = ReadText();
  if (!text) return {};
  auto value = GetProfileValue(*text, kTraySection, kRenewalSeenKey);
  // A missing file, a missing key and an empty value all read as an empty string.
  return value ? *value : std::string();
}

int RunStateFile::WriteRenewalSeen(const std::string& key) const {
  return WriteValue(kTraySection, kRenewalSeenKey, key);
}

int RunStateFile::WriteValue(const char* section, const char* key, const std::string& value) const {
  if (!appData_) return kNoAppDataFolder;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folderPath = *appData_ / kSettingsFolder;
  if (fs::exists(fs::symlink_status(folderPath, ec)) && !fs::is_directory(folderPath, ec)) fs::remove(folderPath, ec);
  // The folder is the user's own, made 0700; the agent keeps its state file
  // in it too, so others may read it but never change it. Made by an earlier
  // monitor under a umask of 002 it is open to the group: taken back, and said.
  std::string notice, error;
  auto folder = platform::OwnFolder::OpenTightened(folderPath, platform::FolderSharing::ReadOnly, notice, error);
  if (!notice.empty()) std::fprintf(stderr, "ZynKolvarMonitor: %s\n", notice.c_str());
  if (!folder) {
    std::fprintf(stderr, "ZynKolvarMonitor: cannot keep the agent's run state: %s\n", error.c_str());
    return kNoAppDataFolder;
  }
#ifdef _WIN32
  // Windows' own profile functions write the value into the held folder's
  // file (made under the folder's private access list).
  return platform::WritePrivateProfileValue(folder->Path() / kSettingsFileName, section, key, value) ? kRunStateOk
                                                                                                     : kNoAppDataFolder;
#else
  std::vector<uint8_t> bytes;
  folder->ReadFile(kSettingsFileName, bytes, kMaxSettingsFileSize);  // missing or unreadable: begun afresh
  std::string text = SetProfileValue(std::string(bytes.begin(), bytes.end()), section, key, value);
  // Written beside and renamed over, so a reader never sees half a file.
  return folder->WriteFile(kSettingsFileName, text, 0600) == 0 ? kRunStateOk : kNoAppDataFolder;
#endif
}

}  // namespace zk::monitor
