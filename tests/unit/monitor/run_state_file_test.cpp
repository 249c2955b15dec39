/*
 * Checks how a run state is packed into the Service value of ZYN/info.ini under a base folder, and
 * how that file is read and written. The format is tested alone first, so the file tests can use
 * literal values such as 0000001000 for state 1. Those tests share a fixture that starts from an
 * empty base folder and reaches the ini directly, not through RunStateFile, so written bytes are
 * compared exactly.
 */
#include "run_state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/processes.h"
#include "profile_text.h"

namespace zk::monitor {
namespace {

namespace fs = std::filesystem;

class RunStateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart; SetUp still clears the folder in case
    // an earlier run left one behind.
    dir_ = fs::temp_directory_path() / ("zk-runstate-" + std::to_string(platform::CurrentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteIni(const std::string& text) {
    fs::create_directories(dir_ / "ZYN");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next Read. Binary mode keeps \n and \r\n as given.
    std::ofstream(dir_ / "ZYN" / "info.ini", std::ios::binary) << text;
  }
  std::string ReadIni() {
    std::ifstream in(dir_ / "ZYN" / "info.ini", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// The state replaces the seventh of nine hex digits and the fourth is appended: 06789abcd with
// state 1 becomes 06789a, 1, cd, 8.
TEST(ServiceValue, TenCharactersWithStateDigitAndRepeatedFourth) {
  // 0x6789abcd as "%.9x" is "06789abcd".
  EXPECT_EQ(FormatServiceValue(0x6789abcd, 0), "06789a0cd8");
  EXPECT_EQ(FormatServiceValue(0x6789abcd, 1), "06789a1cd8");
  EXPECT_EQ(FormatServiceValue(0, 1), "0000001000");
  EXPECT_EQ(FormatServiceValue(0xffffffff, 0), "0fffff0fff");
  for (uint32_t t : {0u, 1u, 0x12345678u, 0xffffffffu}) {
    for (int state : {0, 1}) {
      auto v = FormatServiceValue(t, state);
      ASSERT_EQ(v.size(), 10u);
      EXPECT_EQ(RunStateOfValue(v), state);
    }
  }
}

TEST(ServiceValue, StateIsTheSeventhCharacter) {
  struct Case {
    const char* value;
    int state;
  } cases[] = {
      {"01234507890", 0},  // the default
      {"0123451789", 1},
      {"0123456789", 6},
      {"abcdef0", 0},
      {"abcdef", 1},  // too short to hold a state: stopped
      {"", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(RunStateOfValue(c.value), c.state) << c.value;
}

TEST_F(RunStateFileTest, ReadCases) {
  RunStateFile file(dir_);
  int state = 0;
  EXPECT_EQ(file.Read(state), kSettingsFileMissing);
  EXPECT_EQ(state, 0);

  WriteIni("");
  state = 0;
  EXPECT_EQ(file.Read(state), kSettingsFileEmpty);
  EXPECT_EQ(state, 0);

  WriteIni("[Other]\nService=0000001000\n");  // key absent from its section: the default
  // Starting from 7 shows that Read stores the default 0 itself.
  state = 7;
  EXPECT_EQ(file.Read(state), kRunStateOk);
  EXPECT_EQ(state, 0);

  // Trimming matters to the result: with its leading space kept, the seventh character would be 0,
  // not 1.
  WriteIni("[settings]\r\n service = 0000001000 \r\n");  // names ignore case, values are trimmed
  EXPECT_EQ(file.Read(state), kRunStateOk);
  EXPECT_EQ(state, 1);

  // The quotes are dropped before the state is taken; counting the opening one would give 0
  // instead of 6.
  WriteIni("[Settings]\nService=\"0000006000\"\n");
  EXPECT_EQ(file.Read(state), kRunStateOk);
  EXPECT_EQ(state, 6);

  // A base folder that does not exist, or none at all, is a different result from an existing base
  // without the ini.
  RunStateFile nowhere(dir_ / "missing");
  EXPECT_EQ(nowhere.Read(state), kNoAppDataFolder);
  RunStateFile none(std::nullopt);
  EXPECT_EQ(none.Read(state), kNoAppDataFolder);
  EXPECT_EQ(none.Write(1, 0), kNoAppDataFolder);
}

TEST_F(RunStateFileTest, WriteCreatesTheFolderAndKeepsOtherLines) {
  RunStateFile file(dir_);
  ASSERT_EQ(file.Write(1, 0x6789abcd), kRunStateOk);
  EXPECT_EQ(ReadIni(), "[Settings]\nService=06789a1cd8\n");

  // An existing key is replaced in place, so the comment, the other sections and the blank line
  // stay where they were.
  WriteIni("; kept\n[Other]\nA=1\n[Settings]\nB=2\nService=0000000000\n\n[Last]\nC=3\n");
  ASSERT_EQ(file.Write(1, 0), kRunStateOk);
  EXPECT_EQ(ReadIni(), "; kept\n[Other]\nA=1\n[Settings]\nB=2\nService=0000001000\n\n[Last]\nC=3\n");

  // A missing key goes after the section's last entry, before the blank line, and the unterminated
  // last line gains its line break.
  WriteIni("[Settings]\nB=2\n\n[Last]\nC=3");
  ASSERT_EQ(file.Write(0, 0), kRunStateOk);
  EXPECT_EQ(ReadIni(), "[Settings]\nB=2\nService=0000000000\n\n[Last]\nC=3\n");
  int state = 9;
  EXPECT_EQ(file.Read(state), kRunStateOk);
  EXPECT_EQ(state, 0);
}

TEST_F(RunStateFileTest, AFileWhereTheFolderShouldBeIsReplaced) {
  // Read reports the plain file as a missing ini; it is Write that puts a folder in its place.
  std::ofstream(dir_ / "ZYN") << "in the way";
  RunStateFile file(dir_);
  int state = 0;
  EXPECT_EQ(file.Read(state), kSettingsFileMissing);
  ASSERT_EQ(file.Write(1, 0), kRunStateOk);
  EXPECT_TRUE(fs::is_directory(dir_ / "ZYN"));
  EXPECT_EQ(file.Read(state), kRunStateOk);
  EXPECT_EQ(state, 1);
}

// The agent keeps its state file in the same folder and refuses one that
// the group may change: the monitor makes it 0700 whatever the umask, takes
// the group's write access from one an earlier monitor made under umask 002,
// and leaves alone (writing nothing) one that others may change.
TEST_F(RunStateFileTest, TheFolderIsTheUsersOwnWhateverTheUmask) {
  // The umask belongs to the whole process, so it is put back at the end. The checks here are
  // EXPECT, not ASSERT, because a fatal failure would return before that.
  const mode_t oldMask = umask(002);
  RunStateFile file(dir_);
  EXPECT_EQ(file.Write(1, 0), kRunStateOk);
  EXPECT_EQ(fs::status(dir_ / "ZYN").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ / "ZYN" / "info.ini").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    fs::perms before;
    int result;
    fs::perms after;
  } cases[] = {
      {fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec, kRunStateOk,
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
           fs::perms::others_exec},
      {fs::perms::all, kNoAppDataFolder, fs::perms::all},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "ZYN");
    fs::create_directory(dir_ / "ZYN");
    // Set separately because the umask also applies to create_directory: under 002 a requested
    // 0777 would come out as 0775.
    fs::permissions(dir_ / "ZYN", c.before);
    EXPECT_EQ(file.Write(0, 0), c.result);
    EXPECT_EQ(fs::status(dir_ / "ZYN").permissions(), c.after);
    EXPECT_EQ(fs::exists(dir_ / "ZYN" / "info.ini"), c.result == kRunStateOk);
  }
  umask(oldMask);
}

TEST(ProfileText, SetAddsASectionToTextWithoutOne) {
  EXPECT_EQ(SetProfileValue("", "S", "K", "v"), "[S]\nK=v\n");
  // The new section follows a blank line, after the unfinished last line is closed.
  EXPECT_EQ(SetProfileValue("[A]\nX=1", "S", "K", "v"), "[A]\nX=1\n\n[S]\nK=v\n");
  EXPECT_EQ(GetProfileValue("[A]\nK=1\n[S]\nK=2\n", "s", "k"), "2");
  EXPECT_EQ(GetProfileValue("K=1\n", "S", "K"), std::nullopt);
}

}  // namespace
}  // namespace zk::monitor
