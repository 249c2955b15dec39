/*
 * Reads a switch file to decide whether tracing is on, and appends time-stamped lines to one file
 * per month. The state starts as off, so ReadLogSwitch has to run before anything is written. The
 * narrow, UTF-8 and printf-style entries convert their text and meet in LogWide, which looks up
 * the documents folder for each line and passes it to AppendLogLine.
 */
#include "base/diagnostic_log.h"

#include <cstdarg>

#include "base/return_codes.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace zk {
namespace {

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

size_t FindNoCase(std::string_view text, std::string_view word, size_t from) {
  if (word.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + word.size() <= text.size(); ++i)
    if (StartsWithNoCase(text.substr(i), word)) return i;
  return std::string_view::npos;
}

}  // namespace

int ClassifyLogSwitchText(std::string_view text) {
  if (text.empty()) return kLogSwitchMissing;
  if (text.size() <= 13) return kLogSwitchTooShort;
  size_t debug = FindNoCase(text, "\"Debug\"", 0);
  if (debug == std::string_view::npos) return kLogNoDebugKey;
  // The search starts at the key, so a "Yes" that stands only before it leaves the log off.
  return FindNoCase(text, "\"Yes\"", debug) == std::string_view::npos ? kLogOff : kLogOn;
}

int CDataProcess::ReadLogSwitch() {
  auto folder = platform::DocumentsFolder();
  if (!folder) return logSwitch_ = kLogNoDocuments;
  auto path = *folder / "loginfo.ini";
  // An empty file is reported like an absent one, which agrees with what empty text gives in
  // ClassifyLogSwitchText.
  if (platform::FileSize(path) <= 0) return logSwitch_ = kLogSwitchMissing;
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(path, bytes) != 0) return logSwitch_ = kLogSwitchUnreadable;
  return logSwitch_ =
             ClassifyLogSwitchText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int CDataProcess::LogWide(std::u16string_view text) {
  if (logSwitch_ != kLogOn) return 0;
  auto folder = platform::DocumentsFolder();
  if (!folder) return rc::kNoDocumentsFolder;
  return AppendLogLine(text, *folder);
}

int CDataProcess::LogNarrow(std::string_view text) {
  if (logSwitch_ != kLogOn) return 0;
  return LogWide(WidenBytes(text.substr(0, std::min(text.size(), kNarrowLogLimit))));
}

int CDataProcess::LogUtf8(std::string_view text) {
  if (logSwitch_ != kLogOn) return 0;
  return LogWide(Utf8ToUtf16(text));
}

int CDataProcess::Logf(const char* format, ...) {
  if (logSwitch_ != kLogOn) return 0;
  va_list args;
  va_start(args, format);
  std::string line = StrVPrintf(format, args);
  va_end(args);
  return LogUtf8(line);
}

std::filesystem::path MonthlyLogPath(const std::filesystem::path& folder, const std::tm& local) {
  char month[16];
  std::strftime(month, sizeof month, "%Y%m", &local);
  // For March 2024 the name is QOLN202403.log.
  return folder / (std::string("QOLN") + month + ".log");
}

std::string FormatLogLine(std::u16string_view text, const std::tm& local) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  // The stamp already ends in a blank, so this one makes the two that separate it from the text.
  return std::string(stamp) + " " + Utf16ToUtf8(text) + "\r\n";
}

int AppendLogLine(std::u16string_view text, const std::filesystem::path& folder) {
  // The limit counts UTF-16 units before the stamp is added: 4000 pass, 4001 are refused.
  if (text.size() > kMaxLogMessageUnits) return rc::kNoMemory;
  // The clock is read once for both uses, so a line written as the month turns lands in the file
  // its stamp names.
  std::tm local = LocalNow();
  return platform::AppendToFile(MonthlyLogPath(folder, local), FormatLogLine(text, local));
}

int ResetMonthlyLog() {
  auto folder = platform::DocumentsFolder();
  if (!folder) return rc::kNoDocumentsFolder;
  return platform::DeleteFile(MonthlyLogPath(*folder, LocalNow()));
}

}  // namespace zk
