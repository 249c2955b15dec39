/*
 * Runs the tray monitor's controller against a fake system and checks what it leaves behind: the
 * system calls in order, the message boxes, the tray states given to the view and the run state
 * recorded in info.ini. A test sets up the fake process list and the files under a temporary
 * folder, has Controller() build a controller over them, and then calls Startup, Stop, Restart or
 * CheckAgentStateFile. The tray state comes from two sources, the process list and the agent's own
 * agent-state.ini, so many tests set both and check that they are weighed against each other. The
 * last part of a test often reuses what the first part left in the folder and the lists, so the
 * order of the steps matters.
 */
#include "monitor_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fake_system.h"
#include "monitor_texts.h"
#include "platform/processes.h"
#include "platform/spawn.h"

namespace zk::monitor {
namespace {

namespace fs = std::filesystem;
using platform::EndResult;
using platform::OwnedProcess;
using testing::FakeSystem;
using testing::RecordingBoxes;

// The user the monitor runs as in these tests. Agents of kOtherUser are neither this user's nor
// root's, so they must be neither counted nor ended.
constexpr platform::UserId kUser = 1000;
constexpr platform::UserId kOtherUser = 1001;

// Keeps each state the controller hands over, in order, so a test can tell "not told at all"
// (empty) from "told the same state again" (one entry more).
class RecordingView final : public StateView {
 public:
  std::vector<TrayState> shown;
  void ShowState(TrayState state) override { shown.push_back(state); }
};

// Gives each test its own folder with an appdata and an install part. controller_ is declared last
// and so is destroyed first, before the agent control, files, boxes and view it was given.
class MonitorControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs that run side by side out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("zk-monitor-" + std::to_string(platform::CurrentProcessId()) + "-" +
                                         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // An earlier run that was cut short may have left a folder of the same name, and old state
    // files would change the results.
    fs::remove_all(root_);
    // The ZYN folder below appdata is left out on purpose: FileExists() is false at first, and a
    // Stop that records its state has to make the folder itself.
    fs::create_directories(root_ / "appdata");
    fs::create_directories(root_ / "install");
    Install("ZynKolvarAgent");
    Install("ZynTerminateService");
    system_.user = kUser;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A program's file and process name: on Windows with ".exe".
  static std::string Exe(const std::string& name) { return name + platform::kProgramSuffix; }
  fs::path Installed(const std::string& name) const { return root_ / "install" / Exe(name); }
  // The path the agent is started from when asked for one name and found
  // under another spelling: Windows' own file look-up ignores case, so it
  // names the file as asked.
  fs::path Found(const std::string& asked, const std::string& onDisk) const {
#ifdef _WIN32
    (void)onDisk;
    return Installed(asked);
#else
    (void)asked;
    return Installed(onDisk);
#endif
  }
  // Replaces the file if it is there. The default content only has to be non-empty, because an
  // empty program file is treated like a missing one.
  void Install(const std::string& name, const std::string& content = "#!program") {
    std::ofstream(Installed(name), std::ios::binary) << content;
  }
  // Needs system_.processes to hold a list: it is an optional, and a test that sets it to nullopt
  // must not call this afterwards.
  void AddProcess(int pid, const std::string& name, platform::UserId owner) {
    system_.processes->push_back(OwnedProcess{pid, Exe(name), owner});
  }
  // A failed read marks the test as failed but still returns, with -1 unless Read stored
  // something. An ASSERT cannot be used here, since it returns without a value.
  int RecordedState() {
    int state = -1;
    EXPECT_EQ(file_.Read(state), kRunStateOk);
    return state;
  }
  // Looks only at the monitor's own run state file, not at the agent-state.ini beside it, so it
  // stays false when just the agent has written.
  bool FileExists() { return fs::exists(root_ / "appdata" / "ZYN" / "info.ini"); }
  // Writes the agent's state file as the agent does (beside, then renamed).
  void WriteAgentState(const std::string& text) {
    fs::create_directories(root_ / "appdata" / "ZYN");
    std::ofstream(root_ / "appdata" / "ZYN" / "agent-state.tmp", std::ios::binary) << text;
    // The rename replaces an earlier agent-state.ini in one step, which the tests that write the
    // file several times rely on.
    fs::rename(root_ / "appdata" / "ZYN" / "agent-state.tmp", root_ / "appdata" / "ZYN" / "agent-state.ini");
  }
  // AgentState("running", 10, true) gives an [Agent] section with State=running, Port=53247,
  // Pid=10 and IdentityRenewed=yes. The port is the same in every file, so no result here turns on
  // it.
  static std::string AgentState(const char* state, int pid, bool renewed) {
    return std::string("[Agent]\nState=") + state + "\nPort=53247\nPid=" + std::to_string(pid) +
           "\nIdentityRenewed=" + (renewed ? "yes" : "no") + "\n";
  }
  // Compared before and after a call, this shows whether the process list was read in between.
  size_t Lists() const { return std::count(system_.calls.begin(), system_.calls.end(), "list"); }

  // Starts with the first "list" itself and keeps later ones, so calls made before the first look
  // at the processes do not matter. Without a "list" it is empty, and a comparison with expected
  // calls fails.
  std::vector<std::string> CallsAfterList() {
    auto& c = system_.calls;
    auto it = std::find(c.begin(), c.end(), "list");
    return it == c.end() ? std::vector<std::string>{} : std::vector<std::string>(it, c.end());
  }

  fs::path root_;
  FakeSystem system_;
  RecordingBoxes boxes_;
  RecordingView view_;
  // root_ is still empty when the members are initialised, so both files first point to a relative
  // "appdata". Controller() sets them to the real folder, and RecordedState() is only meaningful
  // after that.
  RunStateFile file_{root_ / "appdata"};
  AgentStateFile agentState_{root_ / "appdata"};
  std::unique_ptr<AgentControl> agent_;
  std::unique_ptr<MonitorController> controller_;

  // Acts as a freshly started monitor: the file objects, the agent control and the controller are
  // new, while the folder, the process list, the recorded calls, the boxes and the view carry
  // over. A second call destroys the first controller, so references from earlier calls must no
  // longer be used. Startup is left to the test.
  MonitorController& Controller() {
    file_ = RunStateFile(root_ / "appdata");
    agentState_ = AgentStateFile(root_ / "appdata");
    agent_ = std::make_unique<AgentControl>(system_, root_ / "install", std::vector<std::string>{"--config", "a.conf"});
    controller_ = std::make_unique<MonitorController>(*agent_, file_, agentState_, system_, boxes_);
    controller_->SetView(&view_);
    return *controller_;
  }
};

// The process list wins over the recorded value, and a file is written only when there is
// something to correct. With no file, a running agent gives 0 and still no file, while a stopped
// one records 1. A recorded 1 turns to 0 when the agent runs, but a recorded 6 stays 6 when it
// does not, since 6 already means not running.
TEST_F(MonitorControllerTest, StartupBringsTheRecordedStateUpToDate) {
  struct Case {
    const char* name;
    const char* ini;  // nullptr: no file
    bool agentRuns;
    int expectedState;
    bool expectFile;
    // Compared only where a file is expected; the -1 in the first row is a filler.
    int expectedRecorded;
  } cases[] = {
      {"no file, agent runs", nullptr, true, 0, false, -1},
      {"no file, agent stopped", nullptr, false, 1, true, 1},
      {"recorded 1, agent runs", "[Settings]\nService=0000001000\n", true, 0, true, 0},
      {"recorded 1, agent stopped", "[Settings]\nService=0000001000\n", false, 1, true, 1},
      {"recorded 6 counts as stopped", "[Settings]\nService=0000006000\n", false, 6, true, 6},
      {"default value, agent stopped", "[Settings]\n", false, 1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "appdata" / "ZYN");
    if (c.ini) {
      fs::create_directories(root_ / "appdata" / "ZYN");
      std::ofstream(root_ / "appdata" / "ZYN" / "info.ini") << c.ini;
    }
    system_.processes->clear();
    if (c.agentRuns) AddProcess(10, "ZynKolvarAgent", kUser);
    // Without this, front() below would still be the first call of the first case.
    system_.calls.clear();
    auto& controller = Controller();
    EXPECT_EQ(controller.Startup(), c.expectedState);
    // Every state but 0 shows as stopped, the 6 included.
    EXPECT_EQ(controller.trayState(), c.expectedState == 0 ? TrayState::Running : TrayState::Stopped);
    EXPECT_EQ(system_.calls.front(), "pause 1000");  // looks after a pause
    ASSERT_EQ(FileExists(), c.expectFile);
    if (c.expectFile) {
      EXPECT_EQ(RecordedState(), c.expectedRecorded);
    }
    EXPECT_TRUE(boxes_.shown.empty());
  }
}

// The first three processes each miss on one point: another user's agent, a longer name, a
// different name. The fourth differs in case and belongs to root, and it alone turns the state
// from 1 to 0.
TEST_F(MonitorControllerTest, OnlyThisUsersAndRootsAgentsCount) {
  AddProcess(10, "ZynKolvarAgent", kOtherUser);
  AddProcess(11, "ZynKolvarAgent2", kUser);
  AddProcess(12, "ZynKolvarTestAgent", kUser);
  EXPECT_EQ(Controller().Startup(), 1);
  AddProcess(13, "zynkolvaragent", platform::kRootUserId);
  EXPECT_EQ(Controller().Startup(), 0);
}

// Pids 10 and 11 match, the second despite its capitals; 12 has another owner and 13 a longer
// name. Each ended agent is followed by its own pause of 1500, and the pause of 50 comes once,
// after the last.
TEST_F(MonitorControllerTest, StopEndsEveryAgentWithAPauseAfterEach) {
  AddProcess(10, "ZynKolvarAgent", kUser);
  AddProcess(11, "ZYNKOLVARAGENT", kUser);
  AddProcess(12, "ZynKolvarAgent", kOtherUser);
  AddProcess(13, "ZynKolvarAgentX", kUser);
  auto& controller = Controller();
  controller.Stop();
  EXPECT_EQ(CallsAfterList(),
            (std::vector<std::string>{"list", "end 10", "pause 1500", "end 11", "pause 1500", "pause 50"}));
  EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{kStopSucceeded});
  EXPECT_EQ(RecordedState(), 1);
  EXPECT_EQ(view_.shown, std::vector<TrayState>{TrayState::Stopped});
  EXPECT_EQ(TipFor(controller.trayState()), kTitleStopped);
}

// An empty list is a success, not a failure: the box, the recorded 1 and the view are the same as
// after a real stop.
TEST_F(MonitorControllerTest, StopWithNoAgentRunningSucceeds) {
  Controller().Stop();
  EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{kStopSucceeded});
  EXPECT_EQ(RecordedState(), 1);
  EXPECT_EQ(view_.shown, std::vector<TrayState>{TrayState::Stopped});
}

// Root rights are asked for once, at the first refusal, and not again for pid 21. No pause of 1500
// follows "end 21", because nothing was left to end there.
TEST_F(MonitorControllerTest, StopThatMayNotEndTheAgentAsksForRootRights) {
  AddProcess(20, "ZynKolvarAgent", platform::kRootUserId);
  AddProcess(21, "ZynKolvarAgent", platform::kRootUserId);
  system_.endResults = {{20, EndResult::Refused}, {21, EndResult::Refused}};
  Controller().Stop();
  std::string tool = Installed("ZynTerminateService").string();
  // The tool ends both; the second is gone by the time it is looked at.
  EXPECT_EQ(CallsAfterList(),
            (std::vector<std::string>{"list", "end 20", "elevate " + tool + " 6", "pause 1500", "end 21", "pause 50"}));
  EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{kStopSucceeded});
  EXPECT_EQ(RecordedState(), 1);
}

// The first three rows have a usable tool and a failing exit code. The last two have exit code 0,
// so there the failure must come from the tool's file and not from its run.
TEST_F(MonitorControllerTest, RefusedRootRightsOrAMissingToolFailTheStop) {
  struct Case {
    const char* name;
    int exitCode;
    const char* toolContent;  // nullptr: no tool
  } cases[] = {
      {"no polkit authority", 127, "#!tool"},
      {"prompt dismissed", 126, "#!tool"},
      {"prompt not answered in time", -2, "#!tool"},
      {"tool missing", 0, nullptr},
      {"tool empty", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Installed("ZynTerminateService"));
    // nullptr leaves the tool missing, while "" still writes a file, an empty one.
    if (c.toolContent) Install("ZynTerminateService", c.toolContent);
    system_.processes = {{OwnedProcess{20, Exe("ZynKolvarAgent"), platform::kRootUserId}}};
    system_.endResults = {{20, EndResult::Refused}};
    system_.elevatedExitCode = c.exitCode;
    boxes_.shown.clear();
    view_.shown.clear();
    fs::remove_all(root_ / "appdata" / "ZYN");
    auto& controller = Controller();
    controller.Stop();
    EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{kStopFailed});
    // The folder was cleared above, so any file here would mean that a failed stop had recorded a
    // state.
    EXPECT_FALSE(FileExists());
    EXPECT_TRUE(view_.shown.empty());
    EXPECT_TRUE(agent_->stopFailed());

    boxes_.shown.clear();
    // A restart that cannot end the old agent shows its own box only, without the stop's box, and
    // must not start a second agent beside it.
    controller.Restart();
    EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{kRestartFailed});
    // The calls are not cleared between cases, so this covers all cases up to this one. rfind with
    // position 0 tests for the prefix "start".
    EXPECT_EQ(std::count_if(system_.calls.begin(), system_.calls.end(),
                            [](const std::string& s) { return s.rfind("start", 0) == 0; }),
              0);
  }
}

TEST_F(MonitorControllerTest, RestartEndsThenStartsTheAgentWithItsSettings) {
  AddProcess(10, "ZynKolvarAgent", kUser);
  auto& controller = Controller();
  fs::create_directories(root_ / "appdata" / "ZYN");
  // Written after the controller is built, and with a stopped state, so the 0 read back below can
  // only come from the restart.
  std::ofstream(root_ / "appdata" / "ZYN" / "info.ini") << "[Settings]\nService=0000001000\n";
  controller.Restart();
  std::string agent = Found(kAgentNameInCommands, "ZynKolvarAgent").string();
  // The old agent is ended and waited for before the new one starts. The second "list" comes after
  // the start and its pauses, so the state shown rests on a fresh look at the processes.
  EXPECT_EQ(CallsAfterList(),
            (std::vector<std::string>{"list", "end 10", "pause 1500", "pause 300",
                                      "start " + agent + " --config a.conf", "pause 500", "pause 20", "list"}));
  EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{kRestartSucceeded});
  EXPECT_EQ(RecordedState(), 0);
  EXPECT_EQ(view_.shown, std::vector<TrayState>{TrayState::Running});
  EXPECT_EQ(TipFor(controller.trayState()), kTipRunning);
}

// In the first two rows the fake would start a program with pid 1, so the failure must come from
// the agent's file. In the third the file is good and the start itself fails.
TEST_F(MonitorControllerTest, RestartFailuresLeaveStateAndIcon) {
  struct Case {
    const char* name;
    const char* agentContent;  // nullptr: no agent file
    int startPid;
  } cases[] = {
      {"agent file missing", nullptr, 1},
      {"agent file empty", "", 1},
      {"agent would not start", "#!agent", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Installed("ZynKolvarAgent"));
    if (c.agentContent) Install("ZynKolvarAgent", c.agentContent);
    system_.startPid = c.startPid;
    fs::create_directories(root_ / "appdata" / "ZYN");
    // 6 is neither the 0 of a running agent nor the 1 that Stop records, so any write by the
    // failed restart would show.
    std::ofstream(root_ / "appdata" / "ZYN" / "info.ini") << "[Settings]\nService=0000006000\n";
    boxes_.shown.clear();
    view_.shown.clear();
    auto& controller = Controller();
    controller.Restart();
    EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{kRestartFailed});
    EXPECT_EQ(RecordedState(), 6);
    EXPECT_TRUE(view_.shown.empty());
  }
}

TEST_F(MonitorControllerTest, AgentFileIsFoundWithoutRegardToCase) {
  fs::remove(Installed("ZynKolvarAgent"));
  Install("zynkolvaragent");
  // Built without settings, so the expected start call ends with the program's path.
  AgentControl agent(system_, root_ / "install");
  EXPECT_EQ(agent.StartAgent(ProgramFile(kAgentNameInCommands)), kStarted);
  EXPECT_EQ(system_.calls.back(), "start " + Found(kAgentNameInCommands, "zynkolvaragent").string());
  AgentControl nowhere(system_, std::nullopt);
  EXPECT_EQ(nowhere.StartAgent(ProgramFile(kAgentNameInCommands)), kNoInstallFolder);
}

// nullopt means the list could not be read, unlike an empty list, with which Stop succeeds.
TEST_F(MonitorControllerTest, AnUnreadableProcessListFailsTheStop) {
  system_.processes = std::nullopt;
  auto& controller = Controller();
  controller.Stop();
  EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{kStopFailed});
  // An unreadable list also gives false here, so this answer alone does not prove that the agent
  // is gone.
  EXPECT_FALSE(agent_->IsAgentRunning(kAgentNameAtStartup));
}

// A renewal counts only if its Pid is that of an agent running now: 10 with agent 10 shows it, 99
// or no pid does not. A give-up state holds while no agent runs or while the very agent that wrote
// it does, so "no-port 10" with agent 10 shows NoPort, but "not-configured 10" with agent 11 shows
// Running.
TEST_F(MonitorControllerTest, TheTrayStateFollowsTheProcessListAndTheAgentsStateFile) {
  struct Case {
    const char* name;
    int agentPid;  // 0: no agent runs
    platform::UserId agentOwner;
    // Short for the file's content: state, pid and renewed, as in "running 10 yes". A pid of 0
    // writes a file without a Pid line, and "-" writes one without an [Agent] section.
    const char* stateFile;  // nullptr: none
    TrayState expected;
  } cases[] = {
      {"nothing", 0, kUser, nullptr, TrayState::Stopped},
      {"agent runs, no file (an older agent)", 10, kUser, nullptr, TrayState::Running},
      {"agent runs, its file says running", 10, kUser, "running 10 no", TrayState::Running},
      {"agent runs with a renewed identity", 10, kUser, "running 10 yes", TrayState::IdentityRenewed},
      {"renewal written by an earlier agent", 10, kUser, "running 99 yes", TrayState::Running},
      {"renewal that names no agent", 10, kUser, "running 0 yes", TrayState::Running},
      {"renewal, but the agent is gone", 0, kUser, "running 10 yes", TrayState::Stopped},
      {"renewal of another user's agent", 10, kOtherUser, "running 10 yes", TrayState::Stopped},
      {"gave up: no bank settings", 0, kUser, "not-configured 10 no", TrayState::NotConfigured},
      {"gave up: every port held", 0, kUser, "no-port 10 no", TrayState::NoPort},
      {"runs on, without a port", 10, kUser, "no-port 10 no", TrayState::NoPort},
      {"a later agent runs after one that gave up", 11, kUser, "not-configured 10 no", TrayState::Running},
      {"a state it does not know", 0, kUser, "starting 10 yes", TrayState::Stopped},
      {"no agent section", 0, kUser, "-", TrayState::Stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "appdata" / "ZYN");
    if (c.stateFile && std::string(c.stateFile) == "-") {
      WriteAgentState("[Other]\nState=no-port\n");
    } else if (c.stateFile) {
      // Sized for the widths in the sscanf format plus the ending null: 31 + 1 here, and 3 + 1 for
      // renewed.
      char state[32];
      int pid = 0;
      char renewed[4];
      ASSERT_EQ(std::sscanf(c.stateFile, "%31s %d %3s", state, &pid, renewed), 3);
      // Without a pid the file always says IdentityRenewed=yes, whatever the row holds; the one
      // such row says yes too.
      WriteAgentState(pid ? AgentState(state, pid, std::string(renewed) == "yes")
                          : std::string("[Agent]\nState=") + state + "\nIdentityRenewed=yes\n");
    }
    system_.processes->clear();
    if (c.agentPid) AddProcess(c.agentPid, "ZynKolvarAgent", c.agentOwner);
    auto& controller = Controller();
    controller.Startup();
    EXPECT_EQ(controller.trayState(), c.expected);
    // The recorded run state is the process list's, whatever the file says.
    if (c.agentPid == 0 || c.agentOwner != kUser) {
      // Another user's agent counts as none, and a give-up state such as no-port is still recorded
      // as plainly stopped.
      EXPECT_EQ(RecordedState(), kAgentStopped);
    } else {
      EXPECT_FALSE(FileExists());  // it runs: nothing to record
    }
    EXPECT_TRUE(boxes_.shown.empty());
  }
}

TEST(TrayTexts, RunningAndStoppedKeepTheirTipsTheOthersSayWhatToDo) {
  EXPECT_EQ(TipFor(TrayState::Running), u"Norvale晶片卡元件");
  EXPECT_EQ(TitleFor(TrayState::Running), u"Norvale晶片卡元件");
  EXPECT_EQ(TipFor(TrayState::Stopped), u"Norvale晶片卡元件已關閉");
  EXPECT_EQ(TitleFor(TrayState::Stopped), u"Norvale晶片卡元件已關閉");
  std::vector<std::u16string> titles;
  for (TrayState state : {TrayState::Running, TrayState::Stopped, TrayState::NotConfigured, TrayState::IdentityRenewed,
                          TrayState::NoPort}) {
    titles.push_back(TitleFor(state));
    // Must stop the test on an empty text, because back() on an empty string is undefined.
    ASSERT_FALSE(AdviceFor(state).empty());
    ASSERT_FALSE(EnglishAdviceFor(state).empty());
    EXPECT_EQ(AdviceFor(state).back(), u'。');
    EXPECT_EQ(EnglishAdviceFor(state).back(), u'.');
    if (!NeedsAttention(state)) continue;
    EXPECT_EQ(TipFor(state), TitleFor(state) + u"\n" + AdviceFor(state) + u"\n" + EnglishAdviceFor(state));
  }
  // adjacent_find compares neighbours only, so equal titles have to be brought together first.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(std::adjacent_find(titles.begin(), titles.end()), titles.end()) << "two states share a title";
}

// CheckAgentStateFile returns whether the file changed since the last look, not whether the tray
// state did. The view is told only when the state differs from the one before.
TEST_F(MonitorControllerTest, AChangedStateFileIsNoticedWithoutARestart) {
  auto& controller = Controller();
  EXPECT_EQ(controller.Startup(), kAgentStopped);
  EXPECT_EQ(controller.trayState(), TrayState::Stopped);

  // Unchanged: a look at the file only, not at the process list.
  size_t lists = Lists();
  EXPECT_FALSE(controller.CheckAgentStateFile());
  EXPECT_EQ(Lists(), lists);
  // Startup does not tell the view either: its result has to be fetched with trayState().
  EXPECT_TRUE(view_.shown.empty());

  // An agent started at log-in gave up for want of settings.
  WriteAgentState(AgentState("not-configured", 10, false));
  system_.calls.clear();
  EXPECT_TRUE(controller.CheckAgentStateFile());
  EXPECT_EQ(system_.calls, std::vector<std::string>{"list"});  // at once: no pause
  EXPECT_EQ(view_.shown, std::vector<TrayState>{TrayState::NotConfigured});

  // Then one runs with a new identity: the recorded run state follows.
  AddProcess(11, "ZynKolvarAgent", kUser);
  // The pid has to be that of the process just added, or the renewal would be passed over and the
  // state would be Running.
  WriteAgentState(AgentState("running", 11, true));
  EXPECT_TRUE(controller.CheckAgentStateFile());
  EXPECT_EQ(view_.shown.back(), TrayState::IdentityRenewed);
  // Startup had recorded the agent as stopped, so the check itself has corrected the file.
  EXPECT_EQ(RecordedState(), kAgentRunning);

  // Written again alike: read, but nothing new to show.
  WriteAgentState(AgentState("running", 11, true) + "\n");
  // The extra line break changes the file but not its meaning: the call gives true, and the view
  // keeps its two entries.
  EXPECT_TRUE(controller.CheckAgentStateFile());
  EXPECT_EQ(view_.shown.size(), 2u);

  // The file taken away: the agent still runs.
  fs::remove(root_ / "appdata" / "ZYN" / "agent-state.ini");
  // A file that disappears counts as a change too, and the state then comes from the process list
  // alone.
  EXPECT_TRUE(controller.CheckAgentStateFile());
  EXPECT_EQ(view_.shown.back(), TrayState::Running);
}

TEST_F(MonitorControllerTest, ASeenRenewalClearsAndStaysSeenUntilTheNextOne) {
  AddProcess(10, "ZynKolvarAgent", kUser);
  WriteAgentState(AgentState("running", 10, true));
  auto& controller = Controller();
  controller.Startup();
  ASSERT_EQ(controller.trayState(), TrayState::IdentityRenewed);
  controller.AcknowledgeRenewal();
  EXPECT_EQ(controller.trayState(), TrayState::Running);
  EXPECT_EQ(view_.shown, std::vector<TrayState>{TrayState::Running});

  // A monitor started again (the same agent, the same file) knows it was seen.
  view_.shown.clear();
  // Only the folder and the process list outlive the first controller, so the knowledge that the
  // renewal was seen must come from the files. The reference controller is dead from here on.
  auto& again = Controller();
  again.Startup();
  EXPECT_EQ(again.trayState(), TrayState::Running);
  again.AcknowledgeRenewal();  // nothing to see: no change, nothing written
  EXPECT_TRUE(view_.shown.empty());

  // The next agent renews again: it shows again.
  system_.processes->clear();
  AddProcess(12, "ZynKolvarAgent", kUser);
  // This file differs from the one already seen only in its Pid.
  WriteAgentState(AgentState("running", 12, true));
  EXPECT_TRUE(again.CheckAgentStateFile());
  EXPECT_EQ(again.trayState(), TrayState::IdentityRenewed);
}

TEST_F(MonitorControllerTest, ARestartedAgentThatGivesUpShowsWhy) {
  AddProcess(10, "ZynKolvarAgent", kUser);
  // The same pid stands in the state file below, which ties that file to the agent Restart starts.
  system_.startPid = 4243;
  system_.startedRuns = false;  // it found every port held and ended
  auto& controller = Controller();
  controller.Startup();
  // Written by the test because the fake starts no real agent. It comes after Startup, so Restart
  // is the first to meet it.
  WriteAgentState(AgentState("no-port", 4243, false));
  controller.Restart();
  // The restart counts as successful because the start gave a pid; that the agent ended at once
  // shows only in the tray state.
  EXPECT_EQ(boxes_.shown, std::vector<std::u16string>{kRestartSucceeded});
  EXPECT_EQ(view_.shown, std::vector<TrayState>{TrayState::NoPort});

  // Stop keeps showing it: nothing has taken the ports' place.
  view_.shown.clear();
  controller.Stop();
  EXPECT_EQ(view_.shown, std::vector<TrayState>{TrayState::NoPort});
  EXPECT_EQ(RecordedState(), kAgentStopped);
}

}  // namespace
}  // namespace zk::monitor
