/*
 * Runs a child program through each way of starting one: captured, waited for and detached. The
 * child's first argument picks what it does, and its output, exit code or pid shows whether
 * arguments, time limits and failures were handled. A program that cannot start gives -1, and one
 * stopped at its limit gives kRunTimedOut. PATH lookups change the variable of the whole test
 * process, so a fixture saves and restores it.
 */
#include "platform/spawn.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using zk::test::ChildProgram;

// Arguments that a shell or a careless quoting would change.
const std::vector<std::string> kHardArguments = {
    "plain",
    "",
    "two words",
    "say \"hi\"",
    "C:\\Program Files\\",
    "a\\\"b",
    "end\\\\",
    "%PATH%",
    "a & b | c",
    "\xe8\x87\xba\xe5\x8c\x97",  // 臺北
};

TEST(RunCaptured, ChildReadsEveryArgumentAsGiven) {
  std::vector<std::string> arguments = {"args"};
  arguments.insert(arguments.end(), kHardArguments.begin(), kHardArguments.end());
  auto run = platform::RunCaptured(ChildProgram(), arguments, 20s);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string expected;
  // Brackets make empty arguments and outer spaces visible: "" is expected as "[]" and "two words"
  // as "[two words]". The leading "args" only picks the mode and is not echoed.
  for (const auto& a : kHardArguments) expected += "[" + a + "]\r\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "err\r\n");
}

TEST(RunCaptured, ReportsTheExitCodeAndAProgramThatCannotStart) {
  EXPECT_EQ(platform::RunCaptured(ChildProgram(), {"exit", "7"}, 20s).exitCode, 7);
  EXPECT_EQ(platform::RunCaptured(ChildProgram().parent_path() / "missing.exe", {}, 20s).exitCode, -1);
}

// Waits up to waitMs for a process known only by its pid; a timeout gives false.
bool ProcessEnds(DWORD pid, DWORD waitMs) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;  // already gone
  bool ended = WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// At the limit the child is ended, and with it the programs it started.
TEST(RunCaptured, TimeOutEndsTheChildAndItsChildren) {
  auto run = platform::RunCaptured(ChildProgram(), {"grandchild", "60000"}, 3s);
  EXPECT_EQ(run.exitCode, platform::kRunTimedOut);
  // The child prints the pid of the program it started. That output has to survive the timeout,
  // since std::stoul throws on empty text and the test would fail.
  DWORD grandchild = std::stoul(run.out);
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(ProcessEnds(grandchild, 10000)) << "grandchild " << grandchild << " still runs";
}

TEST(RunAndWait, WaitsForTheExitCodeOrEndsTheProgramAtTheLimit) {
  EXPECT_EQ(platform::RunAndWait(ChildProgram(), {"exit", "3"}), 3);
  EXPECT_EQ(platform::RunAndWait(ChildProgram(), {"exit", "4"}, 20s), 4);
  EXPECT_EQ(platform::RunAndWait(ChildProgram(), {"sleep", "60000"}, 500ms), platform::kRunTimedOut);
  EXPECT_EQ(platform::RunAndWait(ChildProgram().parent_path() / "missing.exe", {}), -1);
}

class PathVariable : public ::testing::Test {
 protected:
  void SetUp() override {
    // With no buffer the call returns the size including the terminator, with one the length
    // without it. For a PATH of 4 characters, n is 5 and the second resize trims saved_ to 4.
    DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    saved_.resize(n);
    saved_.resize(GetEnvironmentVariableW(L"PATH", saved_.data(), n));
  }
  void TearDown() override { SetEnvironmentVariableW(L"PATH", saved_.c_str()); }
  static void Set(const std::wstring& value) { SetEnvironmentVariableW(L"PATH", value.c_str()); }

 private:
  std::wstring saved_;
};

TEST_F(PathVariable, FindsProgramsInAbsoluteFoldersOnly) {
  std::wstring folder = ChildProgram().parent_path().native();
  // The relative folder comes first, so the search has to pass over it and go on to the absolute
  // one.
  Set(L"relative\\folder;" + folder);
  auto found = platform::FindProgramOnPath("platform_windows_child");
  ASSERT_TRUE(found);
  // Compares the files themselves, because the returned path may be spelled differently. The name
  // was given without ".exe", which the search has to supply.
  EXPECT_TRUE(std::filesystem::equivalent(*found, ChildProgram()));
  EXPECT_TRUE(platform::FindProgramOnPath("platform_windows_child.exe"));
  // Names that contain a path are refused; only bare program names are looked up.
  EXPECT_FALSE(platform::FindProgramOnPath("platform_windows_tests.exe\\..\\x"));
  EXPECT_FALSE(platform::FindProgramOnPath("C:\\windows\\notepad.exe"));
  EXPECT_FALSE(platform::FindProgramOnPath("no_such_program"));
  Set(L"relative\\folder");
  EXPECT_FALSE(platform::FindProgramOnPath("platform_windows_child"));
}

TEST(StartDetached, StartsAProgramThatOutlivesTheCall) {
  int pid = platform::StartDetached(ChildProgram(), {"sleep", "60000"});
  ASSERT_GT(pid, 0);
  // Only a pid comes back from the call, so the test opens its own handle to watch the program and
  // end it; otherwise it would go on sleeping after the test.
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(process, 0);
  CloseHandle(process);
  EXPECT_EQ(platform::StartDetached(ChildProgram().parent_path() / "missing.exe", {}), -1);
}

}  // namespace
