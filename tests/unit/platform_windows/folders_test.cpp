#include "platform/folders.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/spawn.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

std::filesystem::path Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2] = {};
  DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
  return n ? std::filesystem::path(value) : std::filesystem::path();
}

bool Same(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

class Folders : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetFolderOverrides({}); }
};

// The known folders of the user the tests run as (a Wine prefix's user, or
// the Windows account).
TEST_F(Folders, AreTheUsersKnownFolders) {
  auto documents = platform::DocumentsFolder();
  ASSERT_TRUE(documents);
  EXPECT_TRUE(std::filesystem::is_directory(*documents));
  auto appData = platform::AppDataFolder();
  ASSERT_TRUE(appData);
  EXPECT_TRUE(Same(*appData, Environment(L"APPDATA"))) << appData->string();
  auto home = platform::HomeFolder();
  ASSERT_TRUE(home);
  EXPECT_TRUE(Same(*home, Environment(L"USERPROFILE"))) << home->string();
  auto install = platform::InstallFolder();
  ASSERT_TRUE(install);
  EXPECT_EQ(*install, Environment(L"ProgramFiles") / "ZYN" / "Kolvar");
}

TEST_F(Folders, OverridesWin) {
  zk::test::ScratchFolder scratch;
  platform::SetFolderOverrides({scratch.path(), scratch.path() / "app", scratch.path() / "install"});
  EXPECT_EQ(platform::DocumentsFolder(), scratch.path());
  EXPECT_EQ(platform::AppDataFolder(), scratch.path() / "app");
  EXPECT_EQ(platform::InstallFolder(), scratch.path() / "install");
  // A documents folder that does not exist is no documents folder.
  platform::SetFolderOverrides({scratch.path() / "missing", {}, {}});
  EXPECT_FALSE(platform::DocumentsFolder());
}

TEST(ExecutablePath, NamesThisProgram) {
  auto exe = platform::ExecutablePath();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "platform_windows_tests.exe");
  EXPECT_TRUE(exe->is_absolute());
}

// A program in a folder deeper than MAX_PATH starts and finds itself.
TEST(ExecutablePath, WholeBeyondTheOldPathLimit) {
  zk::test::ScratchFolder scratch;
  std::wstring deep = L"\\\\?\\" + scratch.path().native();
  for (int i = 0; i < 8; ++i) {
    deep += L"\\a-folder-name-of-forty-characters-long-" + std::to_wstring(i);
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
  }
  ASSERT_GT(deep.size(), static_cast<size_t>(MAX_PATH));
  std::wstring copy = deep + L"\\child.exe";
  ASSERT_TRUE(CopyFileW(zk::test::ChildProgram().c_str(), copy.c_str(), FALSE)) << GetLastError();
  std::filesystem::path plain(copy.substr(4));
  auto run = platform::RunCaptured(plain, {"where"}, 20s);
  // The library's remove_all stops at the old limit: the deep part goes here.
  DeleteFileW(copy.c_str());
  for (std::wstring folder = deep; folder.size() > 4 + scratch.path().native().size();
       folder = folder.substr(0, folder.rfind(L'\\')))
    RemoveDirectoryW(folder.c_str());
  // Wine 8 starts no program from beyond MAX_PATH, nor does Windows
  // without long paths enabled (LongPathsEnabled).
  if (run.exitCode == -1) GTEST_SKIP() << "this system cannot start a program at that depth";
  ASSERT_EQ(run.exitCode, 0);
  std::string shown = run.out.substr(0, run.out.find_first_of("\r\n"));
  EXPECT_NE(shown.find("child.exe"), std::string::npos) << shown;
  EXPECT_NE(shown.find("forty-characters-long-7"), std::string::npos) << shown;
}

}  // namespace
