#include "ui/dialog_hosting.h"

#include <algorithm>
#include <cctype>
#include <span>

#include "platform/processes.h"

namespace zk::ui {
namespace {

constexpr int kChrome = 1;
constexpr int kFirefox = 4;
constexpr int kInternetExplorer = 5;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

constexpr std::string_view kChromeNames[] = {"chrome", "chromium"};
constexpr std::string_view kFirefoxNames[] = {"firefox"};

// Whether the executable name contains one of the names (any letter case),
// for a process this user may signal.
bool Named(const platform::ProcessEntry& process, std::span<const std::string_view> names) {
  std::string name = Upper(process.name);
  for (auto wanted : names)
    if (name.find(Upper(wanted)) != std::string::npos) return platform::CanTerminate(process.pid);
  return false;
}

// The first process named so.
bool Scan(std::span<const std::string_view> names) {
  for (const auto& process : platform::ListProcesses()) {
    if (!Named(process, names)) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
  }
  return false;
}

}  // namespace

void BrowserWatch::Start(std::chrono::milliseconds interval, std::chrono::milliseconds timeOut, Check check,
                         TimeOut onTimeOut) {
  if (running()) return;
  if (thread_.joinable()) thread_.join();  // a watch that ended by itself
  interval_ = interval;
  timeOut_ = timeOut;
  check_ = std::move(check);
  onTimeOut_ = std::move(onTimeOut);
  stopped_.store(false);
  thread_ = std::thread([this] { Loop(); });
}

void BrowserWatch::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void BrowserWatch::Loop() {
  int64_t ticks = 0;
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
    ++ticks;
    if (ticks * interval_.count() >= timeOut_.count()) {
      stopped_.store(true);
      if (onTimeOut_) onTimeOut_();
    }
  }
}

DialogHosting::DialogHosting(HostingHooks hooks) : hooks_(std::move(hooks)) {}

DialogHosting::~DialogHosting() {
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

void DialogHosting::PrepareDialogHosting(int, OwnerBrowser& owner, std::string_view userAgent, int browserType) {
  sessionWatch_.Stop();
  if (owner.userAgent.empty() && owner.browserType == 0) {
    owner.userAgent.assign(userAgent.substr(0, 255));
    owner.browserType = browserType;
  }
  OwnerBrowser watched = owner;
  sessionWatch_.Start(
      sessionInterval_, sessionTimeOut_,
      [this, watched] {
        if (hooks_.ownerPresent && hooks_.ownerPresent(watched.browserType)) return false;
        NoteGone(watched);
        if (hooks_.disconnectAllReaders) hooks_.disconnectAllReaders();
        return true;
      },
      [this] {
        if (hooks_.releaseContext) hooks_.releaseContext();
        std::lock_guard lock(pendingMutex_);
        contextReleased_ = true;
      });
}

void DialogHosting::StartDialogWatch(DialogEnder& dialog, const OwnerBrowser& owner, int kind) {
  DialogEnder* target = &dialog;
  StartDialogWatch([target] { target->EndFromWatcher(); }, [target] { target->MinimiseFromWatcher(); }, owner, kind);
}

void DialogHosting::StartDialogWatch(std::function<void()> end, std::function<void()> minimise,
                                     const OwnerBrowser& owner, int) {
  OwnerBrowser watched = owner;
  dialogWatch_.Start(
      dialogInterval_, dialogTimeOut_,
      [this, watched, end = std::move(end)] {
        if (hooks_.ownerPresent && hooks_.ownerPresent(watched.browserType)) return false;
        NoteGone(watched);
        if (end) end();
        return true;
      },
      [minimise = std::move(minimise)] {
        if (minimise) minimise();
      });
}

void DialogHosting::StopDialogWatch() { dialogWatch_.Stop(); }

std::optional<OwnerBrowser> DialogHosting::TakeGoneOwner() {
  std::lock_guard lock(pendingMutex_);
  auto gone = std::move(goneOwner_);
  goneOwner_.reset();
  return gone;
}

bool DialogHosting::TakeContextReleased() {
  std::lock_guard lock(pendingMutex_);
  bool released = contextReleased_;
  contextReleased_ = false;
  return released;
}

bool OwnerBrowserPresent(int ownerType) {
  bool chrome = Scan(kChromeNames);
  bool firefox = Scan(kFirefoxNames);
  if (!chrome && !firefox) return false;  // the third scan, Internet Explorer, finds nothing here
  switch (ownerType) {
    case kChrome:
      return chrome;
    case kInternetExplorer:
      // No such browser here: an owner that says it is one cannot be watched
      // by its process, so it counts as present like the browsers of other
      // types (the dialog's own countdown still ends the dialog).
      return true;
    case kFirefox:
      return firefox;
    default:
      return true;
  }
}

std::vector<int> OwnerBrowserProcesses(int ownerType) {
  const bool chrome = ownerType != kFirefox;
  const bool firefox = ownerType != kChrome;
  std::vector<int> pids;
  for (const auto& process : platform::ListProcesses())
    if ((chrome && Named(process, kChromeNames)) || (firefox && Named(process, kFirefoxNames)))
      pids.push_back(process.pid);
  return pids;
}

}  // namespace zk::ui
