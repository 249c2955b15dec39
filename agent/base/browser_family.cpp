#include "base/browser_family.h"

#include <chrono>
#include <thread>

#include "base/text.h"
#include "platform/spawn.h"

namespace zk {
namespace {

bool ContainsNoCase(std::string_view text, std::string_view word) {
  // The sum keeps a word longer than the text out of the loop; subtracting the sizes instead would
  // wrap around, as they are unsigned.
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (StartsWithNoCase(text.substr(i), word)) return true;
  return false;
}

bool ChromiumFamily(BrowserFamily family) {
  // There is no default label, so a compiler with switch warnings on can point here when a family
  // is added.
  switch (family) {
    case BrowserFamily::Chrome:
    case BrowserFamily::Chromium:
    case BrowserFamily::Edge:
    case BrowserFamily::Brave:
    case BrowserFamily::Vivaldi:
    case BrowserFamily::Opera:
      return true;
    case BrowserFamily::Unknown:
    case BrowserFamily::Firefox:
    case BrowserFamily::InternetExplorer:
      return false;
  }
  return false;
}

// Browsers whose processes the agent can see and tell apart.
bool Watchable(BrowserFamily family) {
  return family != BrowserFamily::Unknown && family != BrowserFamily::InternetExplorer;
}

std::vector<platform::ProcessEntry> SignallableProcesses() {
  std::vector<platform::ProcessEntry> out;
  // The name is tested first, so the permission check is made for browser processes alone.
  for (auto& process : platform::ListProcesses())
    if (FamilyOfProcess(process.name) != BrowserFamily::Unknown && platform::CanTerminate(process.pid))
      out.push_back(std::move(process));
  return out;
}

}  // namespace

BrowserFamily FamilyOfUserAgent(std::string_view userAgent) {
  struct Word {
    std::string_view text;
    BrowserFamily family;
  };
  // In this order: Edge, Opera and Vivaldi also name Chrome.
  static constexpr Word kWords[] = {
      {"Edg/", BrowserFamily::Edge},
      {"EdgA/", BrowserFamily::Edge},
      {"EdgiOS/", BrowserFamily::Edge},
      {"Edge/", BrowserFamily::Edge},
      {"OPR/", BrowserFamily::Opera},
      {"Opera", BrowserFamily::Opera},
      {"Vivaldi/", BrowserFamily::Vivaldi},
      {"Firefox/", BrowserFamily::Firefox},
      {"FxiOS/", BrowserFamily::Firefox},
      {"Chrome/", BrowserFamily::Chrome},
      {"Chromium/", BrowserFamily::Chrome},
      {"CriOS/", BrowserFamily::Chrome},
      {"Trident/", BrowserFamily::InternetExplorer},
      {"MSIE ", BrowserFamily::InternetExplorer},
  };
  // The table order decides, not the position in the text: "Chrome/120.0 Safari/537.36 Edg/120.0"
  // gives Edge, because the Edge rows are tried over the whole text before "Chrome/".
  for (const auto& word : kWords)
    if (ContainsNoCase(userAgent, word.text)) return word.family;
  return BrowserFamily::Unknown;
}

BrowserFamily FamilyOfProcess(std::string_view executableName) {
  struct Name {
    std::string_view text;
    BrowserFamily family;
  };
  static constexpr Name kNames[] = {
      {"chrome", BrowserFamily::Chrome},  // also Chromium's Snap and Flatpak builds
      {"chromium", BrowserFamily::Chromium},   {"chromium-browser", BrowserFamily::Chromium},
      {"msedge", BrowserFamily::Edge},         {"brave", BrowserFamily::Brave},
      {"vivaldi-bin", BrowserFamily::Vivaldi}, {"opera", BrowserFamily::Opera},
      {"firefox", BrowserFamily::Firefox},     {"firefox-esr", BrowserFamily::Firefox},
      {"firefox-bin", BrowserFamily::Firefox},
  };
  // Windows lists programs by their whole file name (chrome.exe).
  const std::string_view suffix = platform::kProgramSuffix;
  if (!suffix.empty() && executableName.size() > suffix.size() &&
      EqualsNoCase(executableName.substr(executableName.size() - suffix.size()), suffix))
    executableName.remove_suffix(suffix.size());
  for (const auto& name : kNames)
    if (EqualsNoCase(executableName, name.text)) return name.family;
  return BrowserFamily::Unknown;
}

bool WatchedFor(BrowserFamily owner, BrowserFamily process) {
  // This must come before the next test, or an owner whose browser cannot be told would claim
  // every process in a list.
  if (process == BrowserFamily::Unknown) return false;
  if (!Watchable(owner)) return true;
  // The match is one-sided: a Chrome owner accepts an Edge process, but an Edge owner does not
  // accept a Chrome one.
  if (owner == BrowserFamily::Chrome) return ChromiumFamily(process);
  return owner == process;
}

std::vector<int> OwnerBrowserProcesses(const OwnerBrowser& owner, const std::vector<platform::ProcessEntry>& list) {
  const BrowserFamily family = FamilyOfUserAgent(owner.userAgent);
  std::vector<int> pids;
  for (const auto& process : list)
    if (WatchedFor(family, FamilyOfProcess(process.name))) pids.push_back(process.pid);
  return pids;
}

std::vector<int> OwnerBrowserProcesses(const OwnerBrowser& owner) {
  return OwnerBrowserProcesses(owner, SignallableProcesses());
}

bool OwnerBrowserPresent(const OwnerBrowser& owner, const std::vector<platform::ProcessEntry>& list) {
  if (owner.empty()) return false;
  // Without this an owner that cannot be told would count as gone whenever the list holds no
  // browser.
  if (!Watchable(FamilyOfUserAgent(owner.userAgent))) return true;
  return !OwnerBrowserProcesses(owner, list).empty();
}

bool OwnerBrowserPresent(const OwnerBrowser& owner) {
  if (owner.empty()) return false;
  // Testing the family here first spares listing the processes when the answer does not depend on
  // them.
  const bool present =
      !Watchable(FamilyOfUserAgent(owner.userAgent)) || OwnerBrowserPresent(owner, SignallableProcesses());
  if (present) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return present;
}

bool IsBrowserRunning(const OwnerBrowser& owner) {
  // Internet Explorer is ruled out first, since the presence test would answer true for it.
  return FamilyOfUserAgent(owner.userAgent) != BrowserFamily::InternetExplorer && OwnerBrowserPresent(owner);
}

}  // namespace zk
