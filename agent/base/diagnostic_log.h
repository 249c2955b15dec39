// The diagnostic trace: a switch file "loginfo.ini" in the documents folder
// turns it on, and lines go to the monthly file QOLNyyyymm.log beside it.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/whole_file.h"  // the log switch is read with ReadWholeFile

namespace zk {

// Log switch states.
inline constexpr int kLogOn = 1;
inline constexpr int kLogOff = 0;
inline constexpr int kLogNoDocuments = -1;
inline constexpr int kLogSwitchMissing = -3;
inline constexpr int kLogSwitchUnreadable = -4;
inline constexpr int kLogSwitchTooShort = -5;
inline constexpr int kLogNoDebugKey = -6;

inline constexpr size_t kMaxLogMessageUnits = 4000;
inline constexpr size_t kNarrowLogLimit = 2047;

// The log object: switch state plus the message buffer operations format
// their lines into. Every logging component owns or is handed one.
class CDataProcess {
 public:
  CDataProcess() = default;
  virtual ~CDataProcess() = default;

  int logSwitch() const { return logSwitch_; }
  bool logging() const { return logSwitch_ == kLogOn; }

  // Reads loginfo.ini again and stores the new state.
  int ReadLogSwitch();

  // Appends the text as one line when the switch is on. 0, 100, or the
  // code of AppendLogLine.
  int LogWide(std::u16string_view text);
  // Widens the first 2047 bytes (byte = unit) and logs them.
  int LogNarrow(std::string_view text);
  // Logs a UTF-8 text (converted to UTF-16 first).
  int LogUtf8(std::string_view text);
  // printf-style convenience for UTF-8 lines; formats nothing when off.
  int Logf(const char* format, ...) ZK_PRINTF_FORMAT(2, 3);

 private:
  int logSwitch_ = kLogOff;
};

// The state the switch file text gives (size checks included).
int ClassifyLogSwitchText(std::string_view text);

// "QOLNyyyymm.log" in the folder for the given local time.
std::filesystem::path MonthlyLogPath(const std::filesystem::path& folder, const std::tm& local);

// The whole line as written: "yyyy-mm-dd hh:mm:ss  text\r\n", UTF-8.
std::string FormatLogLine(std::u16string_view text, const std::tm& local);

// Writes one line. 0, 5121 (too long) or the system's error number.
int AppendLogLine(std::u16string_view text, const std::filesystem::path& folder);

// Deletes the current month's log file; 100 when there is no documents folder.
int ResetMonthlyLog();

}  // namespace zk
