// Which browser owns the card session, and whether it still runs: the
// browser family its User-Agent names, and the processes of that family
// among those this user may signal.
//
// The family is finer than the browser type a page and the log see (1
// Chrome, 2 Edge, 3 Opera, 4 Firefox, 5 Internet Explorer, -1 unknown),
// which stays as the request record classifies it. Edge sends "Edg/", which
// that classification reads as Chrome; the family reads it as Edge.
//
// Chrome, Chromium, Brave and today's Vivaldi send the same User-Agent, and
// Edge and Opera drop their own word for some sites, so an owner whose
// User-Agent names only Chrome may be any of them: its browser counts as
// running while a process of any Chromium-family browser runs. An owner
// whose browser cannot be told (no known word, or Internet Explorer, which
// has no Linux build) counts as running: the agent cannot watch it, and the
// dialogs' own countdowns still end them.
//
// Processes are recognised by their executable's file name, compared whole
// (so chrome_crashpad_handler or chromedriver is no Chrome). Snap and
// Flatpak builds run the same executables, under /snap/NAME/REV/... or under
// /app/... inside their sandbox (the path /proc/PID/exe shows); only
// Chromium's Snap and Flatpak builds name theirs "chrome", which is in the
// same family. Their wrappers (bwrap, snap-confine, the launcher scripts)
// are not the browser and are not counted: the browser's own processes are
// listed beside them.
#pragma once

#include <string_view>
#include <vector>

#include "base/owner_browser.h"
#include "platform/processes.h"

namespace zk {

enum class BrowserFamily { Unknown, Chrome, Chromium, Edge, Brave, Vivaldi, Opera, Firefox, InternetExplorer };

// The family a User-Agent names (Firefox ESR sends Firefox's). Chrome
// stands for "a browser that sends Chrome's User-Agent".
BrowserFamily FamilyOfUserAgent(std::string_view userAgent);

// The family of a process by its executable's file name; Unknown for any
// other program.
BrowserFamily FamilyOfProcess(std::string_view executableName);

// Whether a process of the family counts as the owner's browser.
bool WatchedFor(BrowserFamily owner, BrowserFamily process);

// The processes of the list that count as the owner's browser: those of its
// family, or of every family when its browser cannot be told.
std::vector<int> OwnerBrowserProcesses(const OwnerBrowser& owner, const std::vector<platform::ProcessEntry>& list);
// The same over the running processes this user may signal.
std::vector<int> OwnerBrowserProcesses(const OwnerBrowser& owner);

// The presence test of the browser watchers (and, but for Internet
// Explorer, of the owner check): no owner → false; a browser that cannot be told → true; otherwise whether a
// process of its family is in the list.
bool OwnerBrowserPresent(const OwnerBrowser& owner, const std::vector<platform::ProcessEntry>& list);
// The same over the running processes this user may signal; pauses 100 ms
// when it finds the browser.
bool OwnerBrowserPresent(const OwnerBrowser& owner);

// The owner check's test: OwnerBrowserPresent, except that an owner that
// says it is Internet Explorer counts as not running (as no iexplore process
// is ever found here), so that it never keeps the card from other browsers.
// The watchers count it present: its dialogs end by their own countdowns.
bool IsBrowserRunning(const OwnerBrowser& owner);

}  // namespace zk
