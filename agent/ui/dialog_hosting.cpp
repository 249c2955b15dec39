/*
 * Watches on background threads whether the browser that owns a session is still there. The
 * session watch and the dialog watch each use a BrowserWatch, whose loop runs a check at every
 * interval and a single action at the time-out. Findings are left under pendingMutex_ until the
 * Take methods collect them. The watches hold the SessionOwner by reference, so it must outlive
 * them.
 */
#include "ui/dialog_hosting.h"

#include <cstdint>

namespace zk::ui {

void BrowserWatch::Start(std::chrono::milliseconds interval, std::chrono::milliseconds timeOut, Check check,
                         TimeOut onTimeOut, AfterTimeOut after) {
  if (running()) return;
  // Assigning to a thread object that is still joinable would terminate the program.
  if (thread_.joinable()) thread_.join();  // a watch that ended by itself
  interval_ = interval;
  timeOut_ = timeOut;
  check_ = std::move(check);
  onTimeOut_ = std::move(onTimeOut);
  after_ = after;
  stopped_.store(false);
  thread_ = std::thread([this] { Loop(); });
}

void BrowserWatch::Stop() {
  {
    // Setting the flag under the mutex keeps it from falling between the loop's test and its wait,
    // where the wake-up would be lost and the stop delayed by up to an interval.
    std::lock_guard lock(mutex_);
    stopped_.store(true);
  }
  wake_.notify_all();
  // The callbacks run on the watch thread, which cannot join itself; a Stop from there only sets
  // the flag and the loop then ends.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void BrowserWatch::Loop() {
  int64_t ticks = 0;
  bool timedOut = false;
  while (!stopped_.load()) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, interval_, [this] { return stopped_.load(); });
    }
    if (stopped_.load()) break;
    if (check_ && check_()) {
      stopped_.store(true);
      break;
    }
    if (timedOut) continue;
    ++ticks;
    // Time is counted in rounds, not read from a clock: with an interval of 500 ms and a time-out
    // of 1800 ms, the action runs in the fourth round.
    if (ticks * interval_.count() >= timeOut_.count()) {
      timedOut = true;
      if (after_ == AfterTimeOut::Stop) stopped_.store(true);
      if (onTimeOut_) onTimeOut_();
    }
  }
}

DialogHosting::DialogHosting(HostingHooks hooks) : hooks_(std::move(hooks)) {}

DialogHosting::~DialogHosting() {
  // Both threads use the hooks and the pending fields, so they must end before these are
  // destroyed.
  dialogWatch_.Stop();
  sessionWatch_.Stop();
}

void DialogHosting::SetTimings(std::chrono::milliseconds sessionInterval, std::chrono::milliseconds sessionTimeOut,
                               std::chrono::milliseconds dialogInterval, std::chrono::milliseconds dialogTimeOut) {
  sessionInterval_ = sessionInterval;
  sessionTimeOut_ = sessionTimeOut;
  dialogInterval_ = dialogInterval;
  dialogTimeOut_ = dialogTimeOut;
}

void DialogHosting::NoteGone(const OwnerBrowser& owner) {
  std::lock_guard lock(pendingMutex_);
  goneOwner_ = owner;
}

void DialogHosting::PrepareDialogHosting(int, const SessionOwner& owner) {
  // Start ignores a watch that is still running, so the previous one is ended first.
  sessionWatch_.Stop();
  sessionWatch_.Start(
      sessionInterval_, sessionTimeOut_,
      [this, &owner] {
        const OwnerBrowser now = owner.Get();
        if (now.empty()) return false;  // nobody to watch until a browser owns the session
        if (hooks_.ownerPresent && hooks_.ownerPresent(now)) return false;
        // The request thread may have handed the session to another browser
        // while the processes were scanned: its readers stay.
        if (!(owner.Get() == now)) return false;
        NoteGone(now);
        if (hooks_.disconnectAllReaders) hooks_.disconnectAllReaders();
        return true;
      },
      [this] {
        if (hooks_.releaseContext) hooks_.releaseContext();
        std::lock_guard lock(pendingMutex_);
        contextReleased_ = true;
      });
}

void DialogHosting::StartDialogWatch(DialogEnder& dialog, const SessionOwner& owner, int kind) {
  // The watch thread keeps this bare pointer, so the dialog must live until the watch has stopped.
  DialogEnder* target = &dialog;
  StartDialogWatch([target] { target->EndFromWatcher(); }, [target] { target->MinimiseFromWatcher(); }, owner, kind);
}

void DialogHosting::StartDialogWatch(std::function<void()> end, std::function<void()> minimise,
                                     const SessionOwner& owner, int) {
  dialogWatch_.Start(
      dialogInterval_, dialogTimeOut_,
      [this, &owner, end = std::move(end)] {
        const OwnerBrowser now = owner.Get();
        if (now.empty()) return false;
        if (hooks_.ownerPresent && hooks_.ownerPresent(now)) return false;
        // Recorded before the dialog is ended, so that whoever continues after its end can already
        // collect the owner.
        NoteGone(now);
        if (end) end();
        return true;
      },
      [minimise = std::move(minimise)] {
        if (minimise) minimise();
      },
      BrowserWatch::AfterTimeOut::KeepChecking);
}

void DialogHosting::StopDialogWatch() { dialogWatch_.Stop(); }

bool DialogHosting::OwnerPresent(const OwnerBrowser& owner) const {
  return hooks_.ownerPresent && hooks_.ownerPresent(owner);
}

std::optional<OwnerBrowser> DialogHosting::TakeGoneOwner() {
  std::lock_guard lock(pendingMutex_);
  auto gone = std::move(goneOwner_);
  // A moved-from optional still holds a value; without the reset the same owner would be reported
  // again.
  goneOwner_.reset();
  return gone;
}

bool DialogHosting::TakeContextReleased() {
  std::lock_guard lock(pendingMutex_);
  bool released = contextReleased_;
  contextReleased_ = false;
  return released;
}

}  // namespace zk::ui
