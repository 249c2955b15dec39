/*
 * Tells whether a browser of a given type is running by comparing the listed processes with the
 * executable names kept for that type. Each true answer is preceded by a short pause, while false
 * is returned without one.
 */
#include "dispatch/browser_presence.h"

#include <chrono>
#include <span>
#include <string_view>
#include <thread>

#include "base/request_record.h"
#include "platform/processes.h"

namespace zk {
namespace {

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

std::span<const std::string_view> ProcessNames(int type) {
  // The returned span only points at these arrays, so they must be static to outlive the call.
  static constexpr std::string_view kChrome[] = {"chrome", "chromium", "chromium-browser"};
  static constexpr std::string_view kEdge[] = {"msedge", "microsoft-edge"};
  static constexpr std::string_view kOpera[] = {"opera"};
  static constexpr std::string_view kFirefox[] = {"firefox", "firefox-esr", "firefox-bin"};
  switch (type) {
    case kBrowserChrome:
      return kChrome;
    case kBrowserEdge:
      return kEdge;
    case kBrowserOpera:
      return kOpera;
    case kBrowserFirefox:
      return kFirefox;
    default:
      return {};
  }
}

}  // namespace

bool IsBrowserRunning(int type) {
  if (type == 0 || type == kBrowserIE) return false;
  auto names = ProcessNames(type);
  if (names.empty()) {
    Pause();
    return true;
  }
  for (const auto& process : platform::ListProcesses()) {
    for (auto name : names) {
      // A matching name is not enough: a process for which CanTerminate is false is passed over
      // and the search goes on.
      if (platform::SameProcessName(process.name, std::string(name)) && platform::CanTerminate(process.pid)) {
        Pause();
        return true;
      }
    }
  }
  return false;
}

}  // namespace zk
