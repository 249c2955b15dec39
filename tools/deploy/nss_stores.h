// The NSS certificate databases of one user that a browser of ours reads:
// the shared database of the Chromium family (Chrome, Chromium, Edge,
// Brave, Vivaldi, Opera read ~/.pki/nssdb), the one of each Firefox
// profile, and those of the same browsers installed as Flatpak or Snap
// packages (kSandboxedBrowsers). The folders of other sandboxed
// applications are never touched: what such an application writes in its
// own part of the home is its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/held_folder.h"

namespace deploy {

enum class StoreKind {
  Shared,          // a Chromium-family database (.pki/nssdb)
  FirefoxProfile,  // a Firefox or Firefox ESR profile folder
};

struct NssStore {
  std::filesystem::path dir;  // the folder holding cert9.db, as found
  StoreKind kind = StoreKind::Shared;
  // The folder, held open (reached without following links, each folder
  // on the way the user's own); missing for the user's ~/.pki/nssdb before
  // a browser made it, or when `problem` says why it is not used.
  std::optional<platform::HeldFolder> folder;
  std::string problem;
  // In a sandboxed browser's home: a problem there is reported and the
  // store left alone, not counted as a failure.
  bool sandboxed = false;
};

struct UserFolders {
  std::filesystem::path home;
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME or home/.config
};

// Where a packaged browser keeps its home (HOME inside its sandbox).
enum class Sandbox { Flatpak, Snap };
enum class BrowserFamily { Chromium, Firefox };
struct SandboxedBrowser {
  Sandbox sandbox;
  const char* id;  // the Flatpak application id or the Snap name
  BrowserFamily family;
};

inline constexpr SandboxedBrowser kSandboxedBrowsers[] = {
    {Sandbox::Flatpak, "com.google.Chrome", BrowserFamily::Chromium},
    {Sandbox::Flatpak, "org.chromium.Chromium", BrowserFamily::Chromium},
    {Sandbox::Flatpak, "com.microsoft.Edge", BrowserFamily::Chromium},
    {Sandbox::Flatpak, "com.brave.Browser", BrowserFamily::Chromium},
    {Sandbox::Flatpak, "com.vivaldi.Vivaldi", BrowserFamily::Chromium},
    {Sandbox::Flatpak, "com.opera.Opera", BrowserFamily::Chromium},
    {Sandbox::Flatpak, "org.mozilla.firefox", BrowserFamily::Firefox},
    {Sandbox::Snap, "chromium", BrowserFamily::Chromium},
    {Sandbox::Snap, "brave", BrowserFamily::Chromium},
    {Sandbox::Snap, "opera", BrowserFamily::Chromium},
    {Sandbox::Snap, "vivaldi", BrowserFamily::Chromium},
    {Sandbox::Snap, "firefox", BrowserFamily::Firefox},
};

// Every store that exists, plus home/.pki/nssdb, which browsers of the
// Chromium family create on their first start and which is made when
// missing so that they find the CA from the start. Each folder once. A
// profile that a profiles.ini inside a sandbox names outside that sandbox
// (an absolute path, "..") is not used; one that the user's own
// profiles.ini names anywhere is.
std::vector<NssStore> FindNssStores(const UserFolders& user);

// True when a browser that may not see a change to the store before its
// restart is running: a Firefox that holds the profile's lock. Browsers of
// the Chromium family read the shared database as it is at each
// verification (a running Chromium trusts a CA added to it at once), so a
// shared store is never in use in this sense.
bool StoreInUse(const NssStore& store);

}  // namespace deploy
