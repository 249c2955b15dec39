// The NSS certificate databases of one user that a browser reads: the shared
// database of the Chromium family (Chrome, Chromium, Edge, Brave, Vivaldi,
// Opera read ~/.pki/nssdb), the one of each Firefox profile, and those of
// the same browsers installed as Flatpak or Snap packages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace deploy {

enum class StoreKind {
  Shared,          // a Chromium-family database (.pki/nssdb)
  FirefoxProfile,  // a Firefox or Firefox ESR profile folder
};

struct NssStore {
  std::filesystem::path dir;  // the folder holding cert9.db
  StoreKind kind = StoreKind::Shared;
};

struct UserFolders {
  std::filesystem::path home;
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME or home/.config
};

// Every store that exists, plus home/.pki/nssdb, which browsers of the
// Chromium family create on their first start and which is made here when
// missing so that they find the CA from the start. Each folder once.
std::vector<NssStore> FindNssStores(const UserFolders& user);

// The folders whose profiles.ini lists Firefox profiles: Firefox's own
// (~/.mozilla/firefox, or $XDG_CONFIG_HOME/mozilla/firefox where newer
// versions put new profiles), and those of the Flatpak and Snap packages.
std::vector<std::filesystem::path> FirefoxProfileRoots(const UserFolders& user);

// True when a browser that may not see a change to the store before its
// restart is running: a Firefox that holds the profile's lock. Browsers of
// the Chromium family read the shared database as it is at each
// verification (a running Chromium trusts a CA added to it at once), so a
// shared store is never in use in this sense.
bool StoreInUse(const NssStore& store);

}  // namespace deploy
