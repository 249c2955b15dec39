// The owner's browser: its family by the real User-Agents of the browsers a
// Linux customer uses, its processes by the names those browsers (and their
// Snap and Flatpak builds) run under, and the presence test over them.
#include "base/browser_family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "base/request_record.h"
#include "platform/spawn.h"

namespace zk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChromeUa =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";
constexpr const char* kEdgeUa =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 "
    "Edg/131.0.0.0";
constexpr const char* kOperaUa =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36 "
    "OPR/115.0.0.0";
constexpr const char* kOldVivaldiUa =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/78.0.3904.97 Safari/537.36 "
    "Vivaldi/2.9.1705.41";
constexpr const char* kFirefoxUa = "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0";
constexpr const char* kFirefoxEsrUa = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
constexpr const char* kIeUa = "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";
constexpr const char* kSafariUa =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
    "Safari/605.1.15";

int TypeOf(std::string_view userAgent) {
  RequestRecord record;
  record.headers.push_back({"User-Agent", userAgent});
  std::string copy;
  int type = kBrowserUnknown;
  ClassifyBrowser(record, copy, type);
  return type;
}

// The type a page and the log see stays as the request record classifies
// it; the family is what the watchers follow.
TEST(BrowserFamily, RealUserAgentsKeepTheirTypeAndNameTheirFamily) {
  struct Case {
    const char* browser;
    const char* ua;
    int type;
    BrowserFamily family;
  } cases[] = {
      // Chrome, Chromium, Brave and today's Vivaldi send the same text.
      {"Chrome, Chromium, Brave, Vivaldi", kChromeUa, kBrowserChrome, BrowserFamily::Chrome},
      {"headless Chromium",
       "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 "
       "Safari/537.36",
       kBrowserChrome, BrowserFamily::Chrome},
      {"Edge", kEdgeUa, kBrowserChrome, BrowserFamily::Edge},  // "Edg/" is no "Edge" to the classification
      {"legacy Edge",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.102 "
       "Safari/537.36 Edge/18.19582",
       kBrowserEdge, BrowserFamily::Edge},
      {"Opera", kOperaUa, kBrowserOpera, BrowserFamily::Opera},
      {"Vivaldi before 2.10", kOldVivaldiUa, kBrowserChrome, BrowserFamily::Vivaldi},
      {"Firefox", kFirefoxUa, kBrowserFirefox, BrowserFamily::Firefox},
      {"Firefox ESR", kFirefoxEsrUa, kBrowserFirefox, BrowserFamily::Firefox},
      {"Internet Explorer", kIeUa, kBrowserIE, BrowserFamily::InternetExplorer},
      {"Safari", kSafariUa, kBrowserUnknown, BrowserFamily::Unknown},
      {"a tool", "curl/8.5.0", kBrowserUnknown, BrowserFamily::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeOf(c.ua), c.type) << c.browser;
    EXPECT_EQ(FamilyOfUserAgent(c.ua), c.family) << c.browser;
  }
}

TEST(BrowserFamily, ProcessesByTheExecutableTheyRun) {
  struct Case {
    const char* executable;  // as /proc/PID/exe shows it
    BrowserFamily family;
  } cases[] = {
      {"/opt/google/chrome/chrome", BrowserFamily::Chrome},
      {"/app/extra/chrome", BrowserFamily::Chrome},                                    // Chrome's Flatpak
      {"/snap/chromium/3025/usr/lib/chromium-browser/chrome", BrowserFamily::Chrome},  // Chromium's Snap
      {"/app/chromium/chrome", BrowserFamily::Chrome},                                 // Chromium's Flatpak
      {"/usr/lib/chromium/chromium", BrowserFamily::Chromium},
      {"/usr/lib64/chromium-browser/chromium-browser", BrowserFamily::Chromium},
      {"/opt/microsoft/msedge/msedge", BrowserFamily::Edge},
      {"/app/extra/msedge", BrowserFamily::Edge},
      {"/opt/brave.com/brave/brave", BrowserFamily::Brave},
      {"/app/brave/brave", BrowserFamily::Brave},
      {"/snap/brave/512/opt/brave.com/brave/brave", BrowserFamily::Brave},
      {"/opt/vivaldi/vivaldi-bin", BrowserFamily::Vivaldi},
      {"/usr/lib/x86_64-linux-gnu/opera/opera", BrowserFamily::Opera},
      {"/app/extra/opera/opera", BrowserFamily::Opera},
      {"/usr/lib/firefox/firefox", BrowserFamily::Firefox},
      {"/snap/firefox/5361/usr/lib/firefox/firefox", BrowserFamily::Firefox},
      {"/app/lib/firefox/firefox-bin", BrowserFamily::Firefox},
      {"/usr/lib/firefox-esr/firefox-esr", BrowserFamily::Firefox},
      // Helpers and wrappers are not the browser.
      {"/usr/lib/chromium/chrome_crashpad_handler", BrowserFamily::Unknown},
      {"/usr/bin/chromedriver", BrowserFamily::Unknown},
      {"/usr/lib/firefox-esr/crashhelper", BrowserFamily::Unknown},
      {"/usr/bin/bwrap", BrowserFamily::Unknown},
      {"/usr/lib/snapd/snap-confine", BrowserFamily::Unknown},
      {"/usr/bin/bash", BrowserFamily::Unknown},  // the google-chrome and microsoft-edge launcher scripts
  };
  for (const auto& c : cases) {
    const std::string_view path = c.executable;
    EXPECT_EQ(FamilyOfProcess(path.substr(path.rfind('/') + 1)), c.family) << c.executable;
  }
}

TEST(FamilyOfProcess, TakesTheProgramFileNameOfThisSystem) {
  // Windows lists chrome.exe, msedge.exe, firefox.exe; any letter case.
  const std::string suffix = platform::kProgramSuffix;
  EXPECT_EQ(FamilyOfProcess("msedge" + suffix), BrowserFamily::Edge);
  EXPECT_EQ(FamilyOfProcess("Chrome" + suffix), BrowserFamily::Chrome);
  if (!suffix.empty()) {
    EXPECT_EQ(FamilyOfProcess("FIREFOX.EXE"), BrowserFamily::Firefox);
    EXPECT_EQ(FamilyOfProcess(".exe"), BrowserFamily::Unknown);
    EXPECT_EQ(FamilyOfProcess("chrome.exe.exe"), BrowserFamily::Unknown);
  } else {
    EXPECT_EQ(FamilyOfProcess("chrome.exe"), BrowserFamily::Unknown);
  }
}

TEST(OwnerBrowserPresent, FollowsTheOwnersOwnFamily) {
  struct Case {
    const char* owner;
    const char* ua;
    std::vector<std::string> running;
    bool present;
  } cases[] = {
      // A Chrome User-Agent may come from any Chromium-family browser.
      {"Chrome", kChromeUa, {"brave"}, true},
      {"Chrome", kChromeUa, {"vivaldi-bin"}, true},
      {"Chrome", kChromeUa, {"chromium"}, true},
      {"Chrome", kChromeUa, {"msedge"}, true},
      {"Chrome", kChromeUa, {"firefox"}, false},
      {"Chrome", kChromeUa, {"chrome_crashpad_handler"}, false},
      {"Edge", kEdgeUa, {"msedge"}, true},
      {"Edge", kEdgeUa, {"chrome", "firefox"}, false},
      {"Opera", kOperaUa, {"opera"}, true},
      {"Opera", kOperaUa, {"chrome"}, false},
      {"Vivaldi", kOldVivaldiUa, {"vivaldi-bin"}, true},
      {"Vivaldi", kOldVivaldiUa, {"chrome"}, false},
      {"Firefox", kFirefoxUa, {"firefox-bin"}, true},
      {"Firefox ESR", kFirefoxEsrUa, {"firefox-esr"}, true},
      {"Firefox", kFirefoxUa, {"chrome", "msedge"}, false},
      // What the agent cannot watch counts as present.
      {"Internet Explorer", kIeUa, {}, true},
      {"Safari", kSafariUa, {}, true},
  };
  for (const auto& c : cases) {
    std::vector<platform::ProcessEntry> list{{100, "bash"}};
    int pid = 200;
    for (const auto& name : c.running) list.push_back({pid++, name});
    EXPECT_EQ(OwnerBrowserPresent(OwnerBrowser{c.ua, TypeOf(c.ua)}, list), c.present)
        << c.owner << " with " << ::testing::PrintToString(c.running);
  }
  EXPECT_FALSE(OwnerBrowserPresent(OwnerBrowser{}, {{200, "chrome"}}));  // nobody owns the session
  // The owner check lets other browsers use the card of an owner that says
  // it is Internet Explorer; one it cannot tell at all keeps it.
  EXPECT_FALSE(IsBrowserRunning(OwnerBrowser{kIeUa, kBrowserIE}));
  EXPECT_TRUE(IsBrowserRunning(OwnerBrowser{kSafariUa, kBrowserUnknown}));
}

// Through the real process list: stand-ins under the browsers' names.
TEST(OwnerBrowserProcesses, FindsTheOwnersBrowserAmongTheRunningProcesses) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-ins are copies of /bin/sleep";
#endif
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("zk-owner-" + std::to_string(platform::CurrentProcessId()));
  fs::create_directories(folder);
  std::map<std::string, int> pids;
  for (const char* name : {"msedge", "brave", "vivaldi-bin", "opera", "firefox-esr", "chrome_crashpad_handler"}) {
    fs::copy_file("/bin/sleep", folder / name, fs::copy_options::overwrite_existing);
    pids[name] = platform::StartDetached(folder / name, {"30"});
    ASSERT_GT(pids[name], 0) << name;
  }
  // A detached start returns before the program has replaced the copy's
  // image: wait until every browser name is listed.
  const OwnerBrowser unknown{"curl/8.5.0", kBrowserUnknown};
  for (int i = 0; i < 200; ++i) {
    auto all = OwnerBrowserProcesses(unknown);
    if (std::all_of(pids.begin(), pids.end(), [&](const auto& p) {
          return p.first == "chrome_crashpad_handler" || std::count(all.begin(), all.end(), p.second);
        }))
      break;
    std::this_thread::sleep_for(10ms);
  }
  struct Case {
    const char* ua;
    std::set<std::string> found;
  } cases[] = {
      {kEdgeUa, {"msedge"}},
      {kOperaUa, {"opera"}},
      {kFirefoxEsrUa, {"firefox-esr"}},
      {kChromeUa, {"msedge", "brave", "vivaldi-bin", "opera"}},
      {"curl/8.5.0", {"msedge", "brave", "vivaldi-bin", "opera", "firefox-esr"}},
  };
  for (const auto& c : cases) {
    const auto listed = OwnerBrowserProcesses(OwnerBrowser{c.ua, TypeOf(c.ua)});
    for (const auto& [name, pid] : pids)
      EXPECT_EQ(std::count(listed.begin(), listed.end(), pid) == 1, c.found.count(name) == 1) << c.ua << ": " << name;
  }
  EXPECT_TRUE(OwnerBrowserPresent(OwnerBrowser{kEdgeUa, kBrowserChrome}));
  for (const auto& [name, pid] : pids) platform::TerminateProcess(pid);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zk
