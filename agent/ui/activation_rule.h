// Whether an agent dialog is in front on a Wayland desktop, and what to do
// when it is not. No Wayland client can raise itself above another
// client's window: the compositor decides. A brand-new mapping of a window
// is what compositors put in front (GNOME, KDE and sway alike), unless the
// window in front is full-screen. So a dialog that is not active about a
// second after it opened, or that lost activation for about a second, is
// mapped anew (hidden and shown again); when even that leaves it behind,
// the customer is told where they look: in the dialog's own title and in a
// desktop notification. Activation coming back takes the notice away.
//
// The rule only decides; the dialog's view carries the steps out. Nothing
// here waits: the dialog's own countdown runs on and decides when it ends.
#pragma once

#include <cstdint>

namespace zk::ui {

struct ActivationTimings {
  int64_t settleMs = 1000;  // inactive this long after opening or a loss: map anew
  int64_t retryMs = 1000;   // still inactive this long after a new mapping: the notice
  int maxRemaps = 3;        // per dialog; after that only the notice
};

enum class ActivationStep {
  None,
  Remap,        // hide the dialog's window and show it again (a new mapping)
  ShowNotice,   // title and desktop notification: click the dialog, leave full screen
  ClearNotice,  // the dialog is active again: the plain title, the notification withdrawn
};

class ActivationRule {
 public:
  explicit ActivationRule(ActivationTimings timings = {}) : timings_(timings) {}

  // The dialog was shown for the first time.
  void Opened(int64_t nowMs);
  // Each look at the dialog (a tick, a change of activation): whether one
  // of the agent's windows has the keyboard (the dialog, its message box,
  // a drop-down list). Returns the step to take now.
  ActivationStep Observe(int64_t nowMs, bool active);
  // The dialog was minimised on purpose (the unattended dialog's
  // minimising): nothing is done until it is active again.
  void Suspend();

  bool noticeShown() const { return noticeShown_; }
  int remaps() const { return remaps_; }

 private:
  enum class State { Closed, Waiting, Remapped, Told, Active, Suspended };

  ActivationTimings timings_;
  State state_ = State::Closed;
  int64_t since_ = 0;
  int remaps_ = 0;
  bool noticeShown_ = false;
};

}  // namespace zk::ui
