// The browser watchers: intervals, time-outs, the owner they read at each
// check, and what they leave for the request thread.
#include "ui/dialog_hosting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

namespace zk::ui {
namespace {

using namespace std::chrono_literals;

struct RecordingEnder final : DialogEnder {
  std::atomic<int> ended{0};
  std::atomic<int> minimised{0};
  void EndFromWatcher() override { ++ended; }
  void MinimiseFromWatcher() override { ++minimised; }
};

// The running browsers, by the User-Agent of their owner.
// Each test declares the owner before the hosting: the watch threads read
// it until the hosting has stopped them.
struct Hooks {
  std::mutex mutex;
  std::set<std::string> running{"Chrome/1", "Firefox/2"};
  std::atomic<int> checks{0};
  std::atomic<int> disconnects{0};
  std::atomic<int> releases{0};
  void Close(const std::string& userAgent) {
    std::lock_guard lock(mutex);
    running.erase(userAgent);
  }
  HostingHooks Make() {
    return {[this](const OwnerBrowser& owner) {
              ++checks;
              std::lock_guard lock(mutex);
              return running.count(owner.userAgent) == 1;
            },
            [this] { ++disconnects; }, [this] { ++releases; }};
  }
};

template <typename Condition>
bool Within(std::chrono::milliseconds limit, Condition done) {
  for (auto waited = 0ms; waited < limit; waited += 10ms) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(DialogHosting, DialogWatchEndsTheDialogWhenTheOwnerGoes) {
  Hooks hooks;
  SessionOwner owner;
  DialogHosting hosting(hooks.Make());
  hosting.SetTimings(1h, 1h, 20ms, 10s);
  owner.Register("Chrome/1", 1);
  hosting.PrepareDialogHosting(kWatchPinPad, owner);
  RecordingEnder dialog;
  hosting.StartDialogWatch(dialog, owner, kWatchPinPad);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(dialog.ended, 0);
  hooks.Close("Chrome/1");
  EXPECT_TRUE(Within(1s, [&] { return dialog.ended == 1; }));
  hosting.StopDialogWatch();
  EXPECT_EQ(hooks.disconnects, 0);  // the dialog watch leaves the readers connected
  auto gone = hosting.TakeGoneOwner();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->userAgent, "Chrome/1");
  EXPECT_FALSE(hosting.TakeGoneOwner());
}

// The dialog watch's time-out minimises the dialog once; the watch goes on,
// so a browser closed later still ends the dialog. The session watch's
// time-out releases the context and ends that watch.
TEST(DialogHosting, TimeOutsMinimiseOnceWhileTheWatchGoesOnAndReleaseTheContext) {
  Hooks hooks;
  SessionOwner owner;
  DialogHosting hosting(hooks.Make());
  hosting.SetTimings(10ms, 50ms, 10ms, 50ms);
  owner.Register("Firefox/2", 4);
  hosting.PrepareDialogHosting(kWatchReinsertDialog, owner);
  RecordingEnder dialog;
  hosting.StartDialogWatch(dialog, owner, kWatchReinsertDialog);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(dialog.minimised, 1);
  EXPECT_EQ(dialog.ended, 0);
  EXPECT_EQ(hooks.releases, 1);
  EXPECT_TRUE(hosting.TakeContextReleased());
  EXPECT_FALSE(hosting.TakeContextReleased());
  hooks.Close("Firefox/2");
  EXPECT_TRUE(Within(1s, [&] { return dialog.ended == 1; }));
  hosting.StopDialogWatch();
  EXPECT_EQ(dialog.minimised, 1);
  EXPECT_EQ(hooks.disconnects, 0);  // the session watch had ended at its time-out
}

// The session watch checks the owner the session has at that moment: after
// the owner changed hands, closing the first browser costs the second one
// nothing, and the second one's going is noticed.
TEST(DialogHosting, SessionWatchReadsTheOwnerAtEachCheck) {
  Hooks hooks;
  SessionOwner owner;
  DialogHosting hosting(hooks.Make());
  hosting.SetTimings(10ms, 1h, 1h, 1h);
  owner.Register("Chrome/1", 1);
  hosting.PrepareDialogHosting(kWatchPinPad, owner);
  owner.Release();                    // DisconnectCard from Chrome
  std::this_thread::sleep_for(50ms);  // a check under way finishes
  const int before = hooks.checks;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(hooks.checks, before);  // nobody owns the session: nothing to check
  owner.Register("Firefox/2", 4);   // ConnectCard from Firefox
  hooks.Close("Chrome/1");
  EXPECT_TRUE(Within(1s, [&] { return hooks.checks > before + 5; }));
  EXPECT_EQ(hooks.disconnects, 0);
  EXPECT_FALSE(hosting.TakeGoneOwner());
  hooks.Close("Firefox/2");
  EXPECT_TRUE(Within(1s, [&] { return hooks.disconnects == 1; }));
  auto gone = hosting.TakeGoneOwner();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->userAgent, "Firefox/2");
  EXPECT_TRUE(owner.ReleaseIf(*gone));
  EXPECT_TRUE(owner.Get().empty());
}

TEST(DialogHosting, SessionWatchDisconnectsWhenTheOwnerGoesAndStopsPromptly) {
  Hooks hooks;
  hooks.Close("Chrome/1");
  SessionOwner owner;
  DialogHosting hosting(hooks.Make());
  hosting.SetTimings(10ms, 10s, 1s, 10s);
  owner.Register("Chrome/1", 1);
  hosting.PrepareDialogHosting(kWatchReinsertDialog, owner);
  EXPECT_TRUE(Within(1s, [&] { return hooks.disconnects == 1; }));
  EXPECT_TRUE(hosting.TakeGoneOwner());
  // A long interval does not hold up the stop.
  hosting.SetTimings(1h, 1h, 1h, 1h);
  hosting.PrepareDialogHosting(kWatchReinsertDialog, owner);
  auto start = std::chrono::steady_clock::now();
  hosting.PrepareDialogHosting(kWatchReinsertDialog, owner);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// A watcher's finding applies only to the owner it found gone.
TEST(SessionOwner, ReleasesOnlyTheOwnerAWatcherFoundGone) {
  SessionOwner owner;
  owner.Register(std::string(300, 'x'), 1);
  EXPECT_EQ(owner.Get().userAgent.size(), 255u);
  const OwnerBrowser first = owner.Get();
  owner.Register("Firefox/2", 4);
  EXPECT_FALSE(owner.ReleaseIf(first));
  EXPECT_EQ(owner.Get().browserType, 4);
  EXPECT_TRUE(owner.ReleaseIf(owner.Get()));
  EXPECT_FALSE(owner.ReleaseIf(OwnerBrowser{}));
}

}  // namespace
}  // namespace zk::ui
