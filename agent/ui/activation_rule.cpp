/*
 * Decides what to do about a dialog that is not in front, as a small state machine driven by the
 * caller's clock. Opened starts the wait; each Observe measures the time from since_ against the
 * settle or retry limit and returns a single step. With the default timings, a dialog that never
 * becomes active gets Remap at 1000 ms and ShowNotice at 2000 ms.
 */
#include "ui/activation_rule.h"

namespace zk::ui {

void ActivationRule::Opened(int64_t nowMs) {
  state_ = State::Waiting;
  since_ = nowMs;
}

void ActivationRule::Suspend() {
  if (state_ != State::Closed) state_ = State::Suspended;
}

ActivationStep ActivationRule::Observe(int64_t nowMs, bool active) {
  if (state_ == State::Closed) return ActivationStep::None;
  if (active) {
    state_ = State::Active;
    if (!noticeShown_) return ActivationStep::None;
    noticeShown_ = false;
    return ActivationStep::ClearNotice;
  }
  switch (state_) {
    case State::Active:  // activation lost: the customer clicked elsewhere, or another window came up
      state_ = State::Waiting;
      since_ = nowMs;
      return ActivationStep::None;
    case State::Waiting:
      if (nowMs - since_ < timings_.settleMs) return ActivationStep::None;
      since_ = nowMs;
      // The count is not reset when the dialog becomes active, so after three remaps a further
      // loss leads from waiting straight to the notice.
      if (remaps_ < timings_.maxRemaps) {
        ++remaps_;
        state_ = State::Remapped;
        return ActivationStep::Remap;
      }
      state_ = State::Told;
      noticeShown_ = true;
      return ActivationStep::ShowNotice;
    case State::Remapped:
      if (nowMs - since_ < timings_.retryMs) return ActivationStep::None;
      state_ = State::Told;
      if (noticeShown_) return ActivationStep::None;
      noticeShown_ = true;
      return ActivationStep::ShowNotice;
    case State::Told:
    case State::Suspended:
    case State::Closed:
      return ActivationStep::None;
  }
  return ActivationStep::None;
}

}  // namespace zk::ui
