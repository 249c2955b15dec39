// CFirmPayEx on the Windows desktop: the card re-insert dialog as a plain
// Win32 window over ui/reinsert_model.h. It asks the customer to pull the
// card out and put it back within the page's number of seconds, polls the
// reader every 200 ms, lets OK be used once the card was seen out and back,
// and cancels itself when the time runs out (with its message box).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/diagnostic_log.h"
#include "platform/desktop_windows.h"

namespace zk::ui::win32 {

// Pcsc_Connect of the dialog's reader; its result.
using PresenceProbe = std::function<int32_t()>;

enum class ReinsertResult { Ok, Cancel, EndedByWatcher };

class ReinsertWindow {
 public:
  // owner: the browser's window the dialog stands over (0: none).
  ReinsertWindow(std::u16string tagText, PresenceProbe probe, CDataProcess& log, platform::NativeWindow owner);
  ~ReinsertWindow();
  ReinsertWindow(const ReinsertWindow&) = delete;
  ReinsertWindow& operator=(const ReinsertWindow&) = delete;

  // Shows the dialog and runs it modally on the calling thread.
  ReinsertResult Run();

  // From any thread (the browser watcher): queued to the dialog's thread.
  void EndFromWatcher();
  void MinimiseFromWatcher();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zk::ui::win32
