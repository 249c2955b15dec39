/*
 * Checks the debug log from the switch text to the bytes in the monthly file. One group tests the
 * text classifier and the line and path formatters on plain values. The fixture then points the
 * documents folder at a private temporary folder, where loginfo.ini switches logging on and the
 * log file appears. A CDataProcess has to read the switch before it logs, so the tests call
 * ReadLogSwitch first and then look for the written lines in the file.
 */
#include "base/diagnostic_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/return_codes.h"
#include "platform/folders.h"

namespace zk {
namespace {

TEST(LogSwitch, TextDecidesTheState) {
  struct Case {
    const char* text;
    int state;
  } cases[] = {
      {"{\"Debug\":\"Yes\"}", kLogOn},         {"{ \"DEBUG\" : \"yes\" }", kLogOn},
      {"{\"Debug\":\"No\" } ", kLogOff},       {"\"Yes\" \"Debug\" here", kLogOff},  // the value must follow the key
      {"1234567890123", kLogSwitchTooShort},                                         // 13 bytes
      {"{\"Trace\":\"Yes\"}", kLogNoDebugKey}, {"", kLogSwitchMissing},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyLogSwitchText(c.text), c.state) << c.text;
}

TEST(LogLine, FormatAndMonthlyName) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so month 10 is November and shows as 11 in both
  // the line and the file name.
  t.tm_year = 2023 - 1900;
  t.tm_mon = 10;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(FormatLogLine(u"[Function=x] \u4E2D", t), "2023-11-03 09:05:07  [Function=x] \xE4\xB8\xAD\r\n");
  EXPECT_EQ(MonthlyLogPath("/d", t), std::filesystem::path("/d/QOLN202311.log"));
}

class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("zk-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run may have left; LogText would otherwise pick up an old log.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    platform::SetFolderOverrides({dir, std::nullopt, std::nullopt});
  }
  void TearDown() override {
    platform::SetFolderOverrides({});
    std::filesystem::remove_all(dir);
  }
  // Takes the first QOLN file in directory order, which is unspecified, so a test should leave
  // only one there. A missing file and an empty one both give "".
  std::string LogText() {
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind("QOLN", 0) == 0) {
        std::ifstream in(e.path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
    return "";
  }
  std::filesystem::path dir;
};

TEST_F(LogFolder, WritesOnlyWhenSwitchedOnAndDropsOverlongLines) {
  CDataProcess log;
  EXPECT_EQ(log.ReadLogSwitch(), kLogSwitchMissing);
  log.LogUtf8("off");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // switch is read again.
  std::ofstream(dir / "loginfo.ini") << "{\"Debug\":\"Yes\"}";
  EXPECT_EQ(log.ReadLogSwitch(), kLogOn);
  log.LogUtf8("on");
  // The limit is 4000 units: one more is refused as a whole, and the search for 'x' below shows
  // that not even a shortened line was written.
  EXPECT_EQ(log.LogWide(std::u16string(4001, u'x')), rc::kNoMemory);
  EXPECT_EQ(log.LogWide(std::u16string(4000, u'y')), 0);
  std::string text = LogText();
  EXPECT_EQ(text.find("off"), std::string::npos);
  EXPECT_NE(text.find("  on\r\n"), std::string::npos);
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_NE(text.find(std::string(4000, 'y')), std::string::npos);
  EXPECT_EQ(ResetMonthlyLog(), 0);
  EXPECT_EQ(LogText(), "");
}

TEST_F(LogFolder, NarrowLinesAreWidenedBytewise) {
  std::ofstream(dir / "loginfo.ini") << "{\"Debug\":\"Yes\"}";
  CDataProcess log;
  log.ReadLogSwitch();
  log.LogNarrow(std::string(3000, 'n'));
  std::string text = LogText();
  // 3000 characters go in and exactly 2047 come out, still followed by the line end. Narrow lines
  // are cut, whereas overlong wide ones are dropped.
  EXPECT_NE(text.find(std::string(2047, 'n') + "\r\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(2048, 'n')), std::string::npos);
}

TEST(LogSwitch, NoDocumentsFolder) {
  platform::SetFolderOverrides({std::filesystem::path("/nonexistent/zk-docs"), std::nullopt, std::nullopt});
  CDataProcess log;
  EXPECT_EQ(log.ReadLogSwitch(), kLogNoDocuments);
  platform::SetFolderOverrides({});
}

}  // namespace
}  // namespace zk
