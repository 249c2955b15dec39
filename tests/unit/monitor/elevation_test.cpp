// The shell's "runas" start of the terminate tool, as the monitor makes it:
// the program runs with the arguments it was given and its exit code comes
// back (under Wine the verb starts it without a prompt; Windows asks the
// customer first).
#include "platform/elevation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/folders.h"
#include "platform/spawn.h"

namespace {

using namespace std::chrono_literals;

std::filesystem::path StandIn() { return platform::ExecutablePath()->parent_path() / "zk_stand_in.exe"; }

TEST(RunElevated, RunsTheProgramWithItsArgumentsAndGivesItsExitCode) {
  auto log = std::filesystem::temp_directory_path() / "zk-elevation-test.log";
  std::filesystem::remove(log);
  _wputenv_s(L"ZK_STANDIN_LOG", log.c_str());
  EXPECT_EQ(platform::RunElevated(StandIn(), {"--exit", "6", "two words"}, 20s), 6);
  std::stringstream text;
  {
    std::ifstream in(log);
    text << in.rdbuf();
  }
  EXPECT_TRUE(text.str().ends_with("\nstart --exit 6 \"two words\"\n")) << text.str();
  std::filesystem::remove(log);
}

TEST(RunElevated, ARelativeOrMissingProgramIsNotRun) {
  EXPECT_EQ(platform::RunElevated("zk_stand_in.exe", {"--exit", "0"}, 5s), -1);
  EXPECT_EQ(platform::RunElevated(StandIn().parent_path() / "no-such-program.exe", {}, 5s), -1);
}

TEST(RunElevated, AProgramStillRunningAtTheLimitIsReportedAsSuch) {
  // The stand-in runs until it is ended: the wait gives up at the limit.
  EXPECT_EQ(platform::RunElevated(StandIn(), {"--exit-after", "3000"}, 200ms), platform::kRunTimedOut);
}

}  // namespace
