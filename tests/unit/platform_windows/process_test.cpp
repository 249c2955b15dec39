/*
 * Checks how processes are listed, selected, ended and hardened, using the test program itself and
 * a child program started in a chosen mode. The fixture starts the child, looks it up in the
 * owned-process list and hands that entry to the calls under test, while its own handle tells
 * whether the child runs and how it exited. Teardown ends a child that is still running, so a
 * failed test leaves none behind.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/process_control.h"
#include "platform/processes.h"
#include "platform/spawn.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::EndResult;
using platform::OwnedProcess;
using zk::test::ChildProgram;

TEST(ListProcesses, HoldsThisTestByItsFileName) {
  auto list = platform::ListProcesses();
  auto self =
      std::find_if(list.begin(), list.end(), [](const auto& p) { return p.pid == platform::CurrentProcessId(); });
  ASSERT_NE(self, list.end());
  EXPECT_TRUE(platform::SameProcessName(self->name, "platform_windows_tests.exe")) << self->name;
}

TEST(ListOwnedProcesses, HoldsThisTestWithItsUserAndStart) {
  auto list = platform::ListOwnedProcesses();
  ASSERT_TRUE(list);
  auto self =
      std::find_if(list->begin(), list->end(), [](const auto& p) { return p.pid == platform::CurrentProcessId(); });
  ASSERT_NE(self, list->end());
  EXPECT_EQ(self->owner, platform::RealUserId());
  // The suite has to run under an account other than kRootUserId, or this check fails.
  EXPECT_NE(self->owner, platform::kRootUserId);
  EXPECT_NE(self->started, 0u);
  EXPECT_EQ(platform::EffectiveUserId(), platform::RealUserId());
}

TEST(SelectProcesses, PicksTheNameWithoutRegardToCaseAmongTheOwners) {
  // Each entry holds pid, name, owner and start. 11 differs from 10 only in case and 12 only in
  // owner, while 13 and 14 have names that must not match, 14 by a single missing letter.
  const std::vector<OwnedProcess> list = {
      {10, "ZynKolvarAgent.exe", 1000, 1},     {11, "ZYNKOLVARAGENT.EXE", 1000, 1}, {12, "ZynKolvarAgent.exe", 1001, 1},
      {13, "ZynKolvarTestAgent.exe", 1000, 1}, {14, "ZynKolvarAgent.ex", 1000, 1},
  };
  auto pids = [](const std::vector<OwnedProcess>& v) {
    std::vector<int> out(v.size());
    std::transform(v.begin(), v.end(), out.begin(), [](const OwnedProcess& p) { return p.pid; });
    return out;
  };
  EXPECT_EQ(pids(platform::SelectProcesses(list, "zynkolvaragent.exe", {1000})), (std::vector<int>{10, 11}));
  // The last argument leaves out one pid: owners 1000 and 1001 match 10, 11 and 12, and 11 is then
  // dropped.
  EXPECT_EQ(pids(platform::SelectProcesses(list, "ZynKolvarAgent.exe", {1000, 1001}, 11)), (std::vector<int>{10, 12}));
  EXPECT_TRUE(platform::SelectProcesses(list, "ZynKolvarAgent.exe", {0}).empty());
}

// A child of the test, found in the process list as EndProcess's callers find it.
class ChildProcess : public ::testing::Test {
 protected:
  // Starts the child and returns its entry from the process list, so tests pass on the start time,
  // name and owner that the list reports. The handle goes to process_, which holds one child only:
  // call this once per test. If the child is not listed in time, the test is marked failed and an
  // empty entry comes back.
  OwnedProcess StartChild(const std::string& mode) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The path is quoted because it may hold spaces. CreateProcessW may write into the command
    // line, so it needs this modifiable buffer. The mode is widened character by character, which
    // suits ASCII only.
    std::wstring line = L"\"" + ChildProgram().native() + L"\" " + std::wstring(mode.begin(), mode.end());
    EXPECT_TRUE(CreateProcessW(ChildProgram().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    WaitForInputIdle(process_, 5000);
    // Up to 100 looks with 50 ms between them, so about 5 seconds of waiting before giving up.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (auto list = platform::ListOwnedProcesses())
        for (const auto& p : *list)
          if (p.pid == static_cast<int>(pi.dwProcessId)) return p;
      Sleep(50);
    }
    ADD_FAILURE() << "the child is not in the process list";
    return {};
  }
  DWORD ExitCode() {
    // STILL_ACTIVE also remains the answer if the query fails, so neither case can pass for exit
    // code 0 or 1.
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  // A wait of zero only polls: the handle is signalled once the process has ended.
  bool Running() { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // GoogleTest calls this after a failed assertion too. Waiting after the termination makes sure
  // that the child is gone before the next test starts.
  void TearDown() override {
    if (process_) {
      TerminateProcess(process_, 9);
      WaitForSingleObject(process_, 5000);
      CloseHandle(process_);
    }
  }

  HANDLE process_ = nullptr;
};

TEST_F(ChildProcess, EndProcessAsksAWindowToCloseFirst) {
  OwnedProcess child = StartChild("window");
  Sleep(300);  // the window is made before the message loop runs
  EXPECT_EQ(platform::EndProcess(child, 10s), EndResult::Ended);
  EXPECT_EQ(ExitCode(), 0u) << "closed through WM_CLOSE, not terminated";
}

TEST_F(ChildProcess, EndProcessTerminatesAProgramThatStaysPastTheGrace) {
  OwnedProcess child = StartChild("stubborn");
  // The child ignores the request to close for 300 ms and is then terminated; exit code 1 tells
  // this apart from the 0 of a window that closed by itself.
  EXPECT_EQ(platform::EndProcess(child, 300ms), EndResult::Ended);
  EXPECT_EQ(ExitCode(), 1u);
}

// A listed entry whose pid now names another process (another start time,
// image or owner) is left alone.
TEST_F(ChildProcess, EndProcessRefusesAPidThatNamesAnotherProcess) {
  OwnedProcess child = StartChild("sleep 60000");
  OwnedProcess reused = child;
  // Each copy keeps the real pid and changes one field, so every field has to be compared on its
  // own. Running() afterwards shows that none of the three calls touched the child.
  reused.started += 1;
  EXPECT_EQ(platform::EndProcess(reused, 100ms), EndResult::Gone);
  OwnedProcess otherImage = child;
  otherImage.name = "ZynKolvarAgent.exe";
  EXPECT_EQ(platform::EndProcess(otherImage, 100ms), EndResult::Gone);
  OwnedProcess otherOwner = child;
  otherOwner.owner = child.owner + 1;
  EXPECT_EQ(platform::EndProcess(otherOwner, 100ms), EndResult::Gone);
  EXPECT_TRUE(Running());
  EXPECT_EQ(platform::EndProcess(child, 100ms), EndResult::Ended);
  EXPECT_FALSE(Running());
  // The same entry that was just ended now yields Gone, so a repeated call is harmless to the
  // caller.
  EXPECT_EQ(platform::EndProcess(child, 100ms), EndResult::Gone);
  // Ended, though this test still holds a handle to it: listed no more.
  auto owned = platform::ListOwnedProcesses();
  ASSERT_TRUE(owned);
  EXPECT_TRUE(std::none_of(owned->begin(), owned->end(), [&](const auto& p) { return p.pid == child.pid; }));
  auto all = platform::ListProcesses();
  EXPECT_TRUE(std::none_of(all.begin(), all.end(), [&](const auto& p) { return p.pid == child.pid; }));
}

TEST_F(ChildProcess, TerminateAndWaitEndAChildByPid) {
  OwnedProcess child = StartChild("sleep 60000");
  EXPECT_TRUE(platform::CanTerminate(child.pid));
  EXPECT_TRUE(platform::TerminateProcess(child.pid));
  // The fixture's open handle keeps Windows from giving the pid to another process between these
  // calls.
  platform::WaitForProcessExit(child.pid);
  EXPECT_FALSE(Running());
}

// Every step of the hardening is taken, and the process still starts
// programs and reads their output afterwards.
TEST(HardenProcess, SucceedsAndLeavesTheProcessWorking) {
  auto run = platform::RunCaptured(ChildProgram(), {"harden"}, 20s);
  EXPECT_EQ(run.exitCode, 0);
  // The first output line has to be exactly "1"; "[spawned]" further on shows that a program
  // started after the hardening had its output read.
  EXPECT_EQ(run.out.substr(0, 3), "1\r\n") << run.out;
  EXPECT_NE(run.out.find("[spawned]"), std::string::npos) << run.out;
}

// Another process of the same user may end the hardened process but not
// read its memory.
TEST_F(ChildProcess, HardenedProcessRefusesMemoryReads) {
  if (zk::test::UnderWine()) GTEST_SKIP() << "Wine keeps process access lists but does not enforce them";
  OwnedProcess child = StartChild("harden-wait");
  // The child needs time to harden itself; an earlier attempt could still be granted the access.
  Sleep(500);
  HANDLE reader = OpenProcess(PROCESS_VM_READ, FALSE, static_cast<DWORD>(child.pid));
  EXPECT_EQ(reader, nullptr);
  if (reader) CloseHandle(reader);
  EXPECT_TRUE(platform::CanTerminate(child.pid));
}

}  // namespace
