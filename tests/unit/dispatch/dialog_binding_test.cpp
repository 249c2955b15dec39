// Who owns the session when a dialog opens: the browser watchers as the
// commands arm them (PrepareDialogHostingFor, then the dialog watch the
// command starts), over a scripted list of running browsers.
#include "dispatch/dialog_binding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/request_record.h"

namespace zk {
namespace {

using namespace std::chrono_literals;

constexpr char kChrome[] = "Mozilla/5.0 AppleWebKit/537.36 Chrome/120.0 Safari/537.36";
constexpr char kEdge[] = "Mozilla/5.0 AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0";
constexpr char kFirefox[] = "Mozilla/5.0 (X11; rv:128.0) Gecko/20100101 Firefox/128.0";

struct RecordingDialog final : ui::DialogEnder {
  std::atomic<int> ended{0};
  void EndFromWatcher() override { ++ended; }
  void MinimiseFromWatcher() override {}
};

// The browser probe: the User-Agents whose browsers run.
class Browsers {
 public:
  void Close(const std::string& userAgent) {
    std::lock_guard lock(mutex_);
    running_.erase(userAgent);
  }
  ui::HostingHooks Hooks() {
    return {[this](const OwnerBrowser& owner) {
              std::lock_guard lock(mutex_);
              return running_.count(owner.userAgent) == 1;
            },
            [] {}, [] {}};
  }

 private:
  std::mutex mutex_;
  std::set<std::string> running_{kChrome, kEdge, kFirefox};
};

class DialogBindingTest : public ::testing::Test {
 protected:
  DialogBindingTest() {
    // The session watch does not check in the test's time: the moments
    // before it notices a browser gone.
    hosting.SetTimings(1h, 1h, 20ms, 1h);
  }

  // A PIN pad from a page in that browser: armed, then watched while open.
  void OpenPinPad(const char* userAgent, int browserType, RecordingDialog& dialog) {
    PrepareDialogHostingFor(hosting, DialogHosting::PinPad, session, userAgent, browserType);
    hosting.StartDialogWatch(dialog, session.owner, ui::kWatchPinPad);
  }
  void ClosePinPad() {
    hosting.StopDialogWatch();
    ApplyWatcherFindings(hosting, session);
  }
  // Long enough for many checks of the dialog watch.
  static void SeveralChecks() { std::this_thread::sleep_for(200ms); }

  Browsers browsers;
  AgentSession session;
  ui::DialogHosting hosting{browsers.Hooks()};  // its watches stop before the two above go
};

TEST_F(DialogBindingTest, APinPadRightAfterTheOwnerBrowserClosedBelongsToTheCaller) {
  RecordingDialog edgePad;
  OpenPinPad(kEdge, kBrowserChrome, edgePad);
  EXPECT_EQ(session.owner.Get().userAgent, kEdge);
  ClosePinPad();  // the customer finished it
  browsers.Close(kEdge);

  RecordingDialog chromePad;
  OpenPinPad(kChrome, kBrowserChrome, chromePad);
  EXPECT_EQ(session.owner.Get().userAgent, kChrome);
  SeveralChecks();
  EXPECT_EQ(chromePad.ended, 0) << "ended as if its own browser had gone";

  browsers.Close(kChrome);  // and Chrome's own going ends it
  for (int i = 0; i < 100 && chromePad.ended == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(chromePad.ended, 1);
  ClosePinPad();
  EXPECT_TRUE(session.owner.Get().empty());
}

// While the owner's browser runs, another browser's dialog leaves it the
// owner (the watchers go on watching the browser that holds the card).
TEST_F(DialogBindingTest, ARunningOwnerKeepsTheSession) {
  RecordingDialog firefoxPad;
  OpenPinPad(kFirefox, kBrowserFirefox, firefoxPad);
  ClosePinPad();
  RecordingDialog chromePad;
  OpenPinPad(kChrome, kBrowserChrome, chromePad);
  EXPECT_EQ(session.owner.Get().userAgent, kFirefox);
  SeveralChecks();
  EXPECT_EQ(chromePad.ended, 0);
  browsers.Close(kFirefox);
  for (int i = 0; i < 100 && chromePad.ended == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(chromePad.ended, 1);
  ClosePinPad();
  EXPECT_TRUE(session.owner.Get().empty());
}

}  // namespace
}  // namespace zk
