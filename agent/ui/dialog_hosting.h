// Browser watchers around the agent's modal dialogs. A watch is a worker
// thread that checks at an interval whether the owner browser still runs.
// Watchers never touch a widget and change nothing in the session record:
// they read its owner (SessionOwner, under its lock) at every check, ask the
// dialog to end (DialogEnder, which queues the request to the dialog's
// thread), disconnect readers through the locked PC/SC layer, and leave
// "owner gone" and "context released" for the request thread to apply.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/owner_browser.h"

namespace zk::ui {

// Watch kinds.
inline constexpr int kWatchReinsertDialog = 0;  // transaction commands (card re-insert dialog)
inline constexpr int kWatchPinPad = 1;          // BHOCommon
inline constexpr int kWatchFileDialog = 2;      // file transfer's file-open dialog

inline constexpr std::chrono::milliseconds kSessionWatchInterval{2000};
inline constexpr std::chrono::milliseconds kSessionWatchTimeOut{200000};
inline constexpr std::chrono::milliseconds kDialogWatchInterval{1000};
inline constexpr std::chrono::milliseconds kDialogWatchTimeOut{60000};
inline constexpr std::chrono::milliseconds kPauseAfterUnconfirmed{300};

// What a watcher may ask of an open dialog. Both calls come from the watch
// thread and must only queue the work to the dialog's own thread.
class DialogEnder {
 public:
  virtual ~DialogEnder() = default;
  // Ends the dialog with a result that is neither OK nor Cancel.
  virtual void EndFromWatcher() = 0;
  // Minimises the dialog (the dialog watch ran out of time).
  virtual void MinimiseFromWatcher() = 0;
};

// One watch: the loop of a worker thread.
class BrowserWatch {
 public:
  using Check = std::function<bool()>;  // true: the owner is gone, the watch stops
  using TimeOut = std::function<void()>;
  // What the watch does once its time-out has passed: stop (the session
  // watch), or go on checking until it is stopped (the dialog watch, whose
  // dialog stays open after it was minimised).
  enum class AfterTimeOut { Stop, KeepChecking };

  BrowserWatch() = default;
  ~BrowserWatch() { Stop(); }
  BrowserWatch(const BrowserWatch&) = delete;
  BrowserWatch& operator=(const BrowserWatch&) = delete;

  // Nothing happens when the watch runs already. onTimeOut runs once.
  void Start(std::chrono::milliseconds interval, std::chrono::milliseconds timeOut, Check check, TimeOut onTimeOut,
             AfterTimeOut after = AfterTimeOut::Stop);
  // Marks the watch stopped and waits until its thread has ended.
  void Stop();
  bool running() const { return !stopped_.load(); }

 private:
  void Loop();

  std::atomic<bool> stopped_{true};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  std::chrono::milliseconds interval_{0};
  std::chrono::milliseconds timeOut_{0};
  Check check_;
  TimeOut onTimeOut_;
  AfterTimeOut after_ = AfterTimeOut::Stop;
};

// What the hosting needs from the layers around it.
struct HostingHooks {
  // OwnerBrowserPresent; called on the watch threads.
  std::function<bool(const OwnerBrowser& owner)> ownerPresent;
  // Disconnect all readers / release the PC/SC context; called on the
  // session watch's thread (the PC/SC layer serialises them).
  std::function<void()> disconnectAllReaders;
  std::function<void()> releaseContext;
};

class DialogHosting {
 public:
  explicit DialogHosting(HostingHooks hooks);
  ~DialogHosting();
  DialogHosting(const DialogHosting&) = delete;
  DialogHosting& operator=(const DialogHosting&) = delete;

  // Before every dialog, file and transaction command, on the request
  // thread, once the caller has been made the owner when there was none:
  // stops the session watch and starts it again. Each check reads the owner
  // from owner as it is then (a later connect command may have changed it);
  // while nobody owns the session there is nothing to check. owner must
  // outlive the hosting.
  void PrepareDialogHosting(int kind, const SessionOwner& owner);

  // Just before a modal run: watches the owner (read afresh at each check)
  // for this dialog, every second, until StopDialogWatch or until it finds
  // the owner gone; after 60 s it minimises the dialog once and goes on
  // watching. dialog and owner must outlive StopDialogWatch.
  void StartDialogWatch(DialogEnder& dialog, const SessionOwner& owner, int kind);
  // The same for a dialog that offers its end and minimise as functions
  // (each must only queue the work to the dialog's thread).
  void StartDialogWatch(std::function<void()> end, std::function<void()> minimise, const SessionOwner& owner, int kind);
  // After the modal run, whatever its result.
  void StopDialogWatch();

  // The watchers' presence test (hooks.ownerPresent) for an owner, on the
  // calling thread.
  bool OwnerPresent(const OwnerBrowser& owner) const;

  // What the watchers left for the request thread: the owner they found
  // gone (apply only when the session's owner is still that one) and
  // whether the PC/SC context was released (forget the reader names).
  std::optional<OwnerBrowser> TakeGoneOwner();
  bool TakeContextReleased();

  // Test seam: the watch timings.
  void SetTimings(std::chrono::milliseconds sessionInterval, std::chrono::milliseconds sessionTimeOut,
                  std::chrono::milliseconds dialogInterval, std::chrono::milliseconds dialogTimeOut);

 private:
  void NoteGone(const OwnerBrowser& owner);

  HostingHooks hooks_;
  BrowserWatch sessionWatch_;
  BrowserWatch dialogWatch_;
  std::mutex pendingMutex_;
  std::optional<OwnerBrowser> goneOwner_;
  bool contextReleased_ = false;
  std::chrono::milliseconds sessionInterval_ = kSessionWatchInterval;
  std::chrono::milliseconds sessionTimeOut_ = kSessionWatchTimeOut;
  std::chrono::milliseconds dialogInterval_ = kDialogWatchInterval;
  std::chrono::milliseconds dialogTimeOut_ = kDialogWatchTimeOut;
};

}  // namespace zk::ui
