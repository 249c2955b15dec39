// The browser watchers: intervals, time-outs, and what they leave for the
// request thread.
#include "ui/dialog_hosting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "platform/processes.h"
#include "platform/spawn.h"

namespace zk::ui {
namespace {

using namespace std::chrono_literals;

struct RecordingEnder final : DialogEnder {
  std::atomic<int> ended{0};
  std::atomic<int> minimised{0};
  void EndFromWatcher() override { ++ended; }
  void MinimiseFromWatcher() override { ++minimised; }
};

struct Hooks {
  std::atomic<bool> present{true};
  std::atomic<int> checks{0};
  std::atomic<int> disconnects{0};
  std::atomic<int> releases{0};
  HostingHooks Make() {
    return {[this](int) {
              ++checks;
              return present.load();
            },
            [this] { ++disconnects; }, [this] { ++releases; }};
  }
};

TEST(DialogHosting, DialogWatchEndsTheDialogWhenTheOwnerGoes) {
  Hooks hooks;
  DialogHosting hosting(hooks.Make());
  hosting.SetTimings(1h, 1h, 20ms, 10s);
  OwnerBrowser owner;
  hosting.PrepareDialogHosting(kWatchPinPad, owner, "Chrome/1", 1);
  EXPECT_EQ(owner.userAgent, "Chrome/1");  // the first dialog command's browser owns the session
  EXPECT_EQ(owner.browserType, 1);
  RecordingEnder dialog;
  hosting.StartDialogWatch(dialog, owner, kWatchPinPad);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(dialog.ended, 0);
  hooks.present = false;
  for (int i = 0; i < 100 && dialog.ended == 0; ++i) std::this_thread::sleep_for(10ms);
  hosting.StopDialogWatch();
  EXPECT_EQ(dialog.ended, 1);
  EXPECT_EQ(hooks.disconnects, 0);  // the dialog watch leaves the readers connected
  auto gone = hosting.TakeGoneOwner();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->userAgent, "Chrome/1");
  EXPECT_FALSE(hosting.TakeGoneOwner());
}

TEST(DialogHosting, TimeOutsMinimiseTheDialogAndReleaseTheContext) {
  Hooks hooks;
  DialogHosting hosting(hooks.Make());
  hosting.SetTimings(10ms, 50ms, 10ms, 50ms);
  OwnerBrowser owner{"Chrome/1", 1};
  hosting.PrepareDialogHosting(kWatchPinPad, owner, "Other", 4);
  EXPECT_EQ(owner.browserType, 1);  // an owner stays
  RecordingEnder dialog;
  hosting.StartDialogWatch(dialog, owner, kWatchPinPad);
  std::this_thread::sleep_for(300ms);
  hosting.StopDialogWatch();
  EXPECT_EQ(dialog.minimised, 1);
  EXPECT_EQ(dialog.ended, 0);
  EXPECT_EQ(hooks.releases, 1);
  EXPECT_TRUE(hosting.TakeContextReleased());
  EXPECT_FALSE(hosting.TakeContextReleased());
}

TEST(DialogHosting, SessionWatchDisconnectsWhenTheOwnerGoesAndStopsPromptly) {
  Hooks hooks;
  hooks.present = false;
  DialogHosting hosting(hooks.Make());
  hosting.SetTimings(10ms, 10s, 1s, 10s);
  OwnerBrowser owner{"Chrome/1", 1};
  hosting.PrepareDialogHosting(kWatchReinsertDialog, owner, "Chrome/1", 1);
  for (int i = 0; i < 100 && hooks.disconnects == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hooks.disconnects, 1);
  EXPECT_TRUE(hosting.TakeGoneOwner());
  // A long interval does not hold up the stop.
  hooks.present = true;
  hosting.SetTimings(1h, 1h, 1h, 1h);
  hosting.PrepareDialogHosting(kWatchReinsertDialog, owner, "Chrome/1", 1);
  auto start = std::chrono::steady_clock::now();
  hosting.PrepareDialogHosting(kWatchReinsertDialog, owner, "Chrome/1", 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// The owner's browser processes, by the names the watchers use: a dialog
// stands with one of their windows.
TEST(OwnerBrowserProcesses, PicksTheOwnersBrowserByItsExecutableName) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("zk-owner-" + std::to_string(platform::CurrentProcessId()));
  fs::create_directories(folder);
  auto start = [&](const char* name) {
    fs::copy_file("/bin/sleep", folder / name, fs::copy_options::overwrite_existing);
    return platform::StartDetached(folder / name, {"30"});
  };
  const int chromium = start("chromium");
  const int firefox = start("firefox-esr");
  const int other = start("sleeper");
  ASSERT_GT(chromium, 0);
  ASSERT_GT(firefox, 0);
  ASSERT_GT(other, 0);
  // A detached start returns before the program has replaced the copy's
  // image: wait until both names are listed.
  for (int i = 0; i < 200; ++i) {
    auto all = OwnerBrowserProcesses(0);
    if (std::count(all.begin(), all.end(), chromium) && std::count(all.begin(), all.end(), firefox)) break;
    std::this_thread::sleep_for(10ms);
  }
  struct Case {
    int ownerType;
    bool chromium, firefox;
  };
  for (Case c : {Case{1, true, false}, Case{4, false, true}, Case{5, true, true}, Case{0, true, true}}) {
    const auto pids = OwnerBrowserProcesses(c.ownerType);
    EXPECT_EQ(std::count(pids.begin(), pids.end(), chromium) == 1, c.chromium) << c.ownerType;
    EXPECT_EQ(std::count(pids.begin(), pids.end(), firefox) == 1, c.firefox) << c.ownerType;
    EXPECT_EQ(std::count(pids.begin(), pids.end(), other), 0) << c.ownerType;
  }
  for (int pid : {chromium, firefox, other}) platform::TerminateProcess(pid);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zk::ui
