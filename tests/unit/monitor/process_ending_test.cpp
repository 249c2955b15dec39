// Ending and starting real processes by pid (children of this test, never
// looked up by name), and choosing processes by name and owner.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process_control.h"
#include "platform/processes.h"
#include "platform/spawn.h"

namespace {

using namespace std::chrono_literals;
using platform::EndResult;
using platform::OwnedProcess;

OwnedProcess Find(int pid) {
  auto list = platform::ListOwnedProcesses();
  EXPECT_TRUE(list.has_value());
  for (const auto& p : *list)
    if (p.pid == pid) return p;
  return {};
}

// A child shell loop that ignores SIGTERM when asked to.
int StartChild(bool ignoreTerm) {
  std::string script = ignoreTerm ? "trap '' TERM; while :; do sleep 0.05; done" : "exec sleep 30";
  return platform::StartDetached("/bin/sh", {"-c", script});
}

TEST(EndProcess, PoliteEndThenForcedEndThenGone) {
  int polite = StartChild(false);
  ASSERT_GT(polite, 0);
  std::this_thread::sleep_for(100ms);
  OwnedProcess target = Find(polite);
  ASSERT_EQ(target.pid, polite);
  EXPECT_EQ(target.owner, platform::RealUserId());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::EndProcess(target, 5000ms), EndResult::Ended);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);  // SIGTERM was enough
  auto again = platform::EndProcess(target, 100ms);             // gone, or a zombie not yet reaped
  EXPECT_TRUE(again == EndResult::Gone || again == EndResult::Ended);

  int stubborn = StartChild(true);
  ASSERT_GT(stubborn, 0);
  std::this_thread::sleep_for(200ms);
  target = Find(stubborn);
  ASSERT_EQ(target.pid, stubborn);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::EndProcess(target, 300ms), EndResult::Ended);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);  // waited out the grace, then SIGKILL
}

TEST(EndProcess, APidThatNowNamesAnotherProgramIsLeftAlone) {
  int child = StartChild(false);
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(100ms);
  OwnedProcess target = Find(child);
  OwnedProcess renamed = target;
  renamed.name = "ZynKolvarAgent";
  EXPECT_EQ(platform::EndProcess(renamed, 100ms), EndResult::Gone);
  OwnedProcess otherOwner = target;
  otherOwner.owner += 1;
  EXPECT_EQ(platform::EndProcess(otherOwner, 100ms), EndResult::Gone);
  EXPECT_EQ(platform::EndProcess(target, 2000ms), EndResult::Ended);
}

TEST(SelectProcesses, SameNameWithoutRegardToCaseAtEqualLengthAndOwner) {
  std::vector<OwnedProcess> list = {
      {1, "ZynKolvarAgent", 1000},  {2, "zynkolvaragent", 1000},     {3, "ZYNKolvarAgent", 0},
      {4, "ZynKolvarAgent", 1001},  {5, "ZynKolvarTestAgent", 1000}, {6, "ZynKolvarAgen", 1000},
      {7, "ZynKolvarAgent ", 1000}, {8, "ZynKolvarAgent", 1000},
  };
  auto pids = [](const std::vector<OwnedProcess>& v) {
    std::vector<int> out;
    out.reserve(v.size());
    for (auto& p : v) out.push_back(p.pid);
    return out;
  };
  EXPECT_EQ(pids(platform::SelectProcesses(list, "ZYNKolvarAgent", {1000, 0})), (std::vector<int>{1, 2, 3, 8}));
  EXPECT_EQ(pids(platform::SelectProcesses(list, "ZynKolvarAgent", {1000}, 8)), (std::vector<int>{1, 2}));
  EXPECT_EQ(pids(platform::SelectProcesses(list, "ZynKolvarTestAgent", {1000})), (std::vector<int>{5}));
  // Names are cut to 256 characters before they are compared.
  std::vector<OwnedProcess> longNames = {{9, std::string(256, 'a') + "x", 1000}};
  EXPECT_EQ(pids(platform::SelectProcesses(longNames, std::string(256, 'A') + "yz", {1000})), (std::vector<int>{9}));
}

TEST(Spawn, DetachedStartAndBoundedWait) {
  EXPECT_EQ(platform::StartDetached("/nonexistent/program", {}), -1);
  int pid = platform::StartDetached("/bin/sleep", {"0.2"});
  ASSERT_GT(pid, 0);
  // Not our child: it is reparented, so no zombie is left here when it ends.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto afterName = line.substr(line.rfind(')') + 2);
  int ppid = std::stoi(afterName.substr(2));
  EXPECT_NE(ppid, platform::CurrentProcessId());

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::RunAndWait("/bin/sleep", {"10"}, 200ms), platform::kRunTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(platform::RunAndWait("/bin/sh", {"-c", "exit 126"}, 5000ms), 126);
  EXPECT_EQ(platform::RunAndWait("/nonexistent/program", {}, 200ms), -1);
}

}  // namespace

// An ended child that its parent has not reaped yet keeps its command name;
// it must not count as a running program (the monitor would see an agent
// that is gone).
TEST(ListOwnedProcesses, PassesOverProcessesThatHaveEndedButAreNotReaped) {
  // The shell starts a short child, then becomes a program that never reaps
  // it: the child stays a zombie for the parent's lifetime.
  int parent = platform::StartDetached("/bin/sh", {"-c", "/bin/true & exec /bin/sleep 3"});
  ASSERT_GT(parent, 0);
  auto zombieOf = [](int ppid) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos || close + 4 >= line.size()) continue;
      int pid = std::atoi(entry.path().filename().c_str());
      int parentPid = std::atoi(line.c_str() + line.find(' ', close + 3) + 1);
      if (line[close + 2] == 'Z' && parentPid == ppid) return pid;
    }
    return 0;
  };
  int zombie = 0;
  for (int i = 0; i < 100 && !zombie; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zombie = zombieOf(parent);
  }
  ASSERT_GT(zombie, 0) << "no unreaped child to look at";
  auto listed = platform::ListOwnedProcesses();
  ASSERT_TRUE(listed);
  for (const auto& p : *listed) EXPECT_NE(p.pid, zombie) << "an ended process is listed as " << p.name;
  for (const auto& p : platform::ListProcesses())
    EXPECT_NE(p.pid, zombie) << "an ended process is listed as " << p.name;
}
