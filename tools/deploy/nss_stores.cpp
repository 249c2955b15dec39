#include "nss_stores.h"

#include <system_error>

#include "firefox_profiles.h"
#include "platform/file_identity.h"
#include "platform/files.h"

namespace deploy {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMostProfilesIniBytes = size_t{1} << 20;

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

class Finder {
 public:
  std::vector<NssStore> stores;

  void Add(NssStore store) {
    store.dir = store.dir.lexically_normal();
    for (const auto& s : stores)
      if (s.dir == store.dir) return;
    stores.push_back(std::move(store));
  }

  // The store at base/relative, when something is there. In a sandbox it
  // is reached without following links; the user's own folders may be
  // links of the user's (a ~/.mozilla on another disk), and only the
  // folder reached must be the user's.
  void AddFolder(const platform::HeldFolder& base, const fs::path& relative, StoreKind kind, bool sandboxed) {
    const fs::path dir = base.Path() / relative;
    if (!Exists(dir)) return;
    std::string error;
    auto folder = sandboxed ? base.Below(relative, error) : platform::HeldFolder::Open(dir, error);
    bool held = folder.has_value();
    Add({dir, kind, std::move(folder), held ? std::string() : error, sandboxed});
  }

  // The profiles each profiles.ini under base names (base/relative for
  // every relative folder given).
  void AddFirefoxRoots(const platform::HeldFolder& base, std::initializer_list<const char*> relatives, bool sandboxed) {
    for (const char* relative : relatives) {
      const fs::path dir = base.Path() / relative;
      if (!Exists(dir / "profiles.ini")) continue;
      std::string error;
      auto root = sandboxed ? base.Below(relative, error) : platform::HeldFolder::Open(dir, error);
      if (!root) {
        Add({dir, StoreKind::FirefoxProfile, std::nullopt, error, sandboxed});
        continue;
      }
      AddProfiles(*root, sandboxed);
    }
  }

 private:
  void AddProfiles(const platform::HeldFolder& root, bool sandboxed) {
    std::string ini;
    if (sandboxed) {
      if (!root.ReadFile("profiles.ini", ini, kMostProfilesIniBytes)) return;
    } else {
      std::vector<uint8_t> bytes;
      if (platform::ReadFile(root.Path() / "profiles.ini", bytes) != platform::ReadResult::Ok) return;
      ini.assign(bytes.begin(), bytes.end());
    }
    for (const auto& profile : ProfilesNamedIn(ini, root.Path())) {
      const fs::path relative = profile.lexically_relative(root.Path());
      const bool inside = !relative.empty() && *relative.begin() != "..";
      if (inside) {
        AddFolder(root, relative, StoreKind::FirefoxProfile, sandboxed);
      } else if (sandboxed) {
        // Inside the sandbox an absolute path means another folder than
        // it does here, and the sandbox's own files name nothing outside it.
        Add({profile, StoreKind::FirefoxProfile, std::nullopt,
             "named by " + (root.Path() / "profiles.ini").string() + " outside its sandbox", true});
      } else if (Exists(profile)) {
        std::string error;
        auto folder = platform::HeldFolder::Open(profile, error);
        bool held = folder.has_value();
        Add({profile, StoreKind::FirefoxProfile, std::move(folder), held ? std::string() : error, false});
      }
    }
  }
};

}  // namespace

std::vector<NssStore> FindNssStores(const UserFolders& user) {
  Finder finder;
  std::string error;
  auto home = platform::HeldFolder::Open(user.home, error);
  const fs::path shared = user.home / ".pki" / "nssdb";
  if (!home) {
    finder.Add({shared, StoreKind::Shared, std::nullopt, error, false});
    return std::move(finder.stores);
  }
  if (Exists(shared))
    finder.AddFolder(*home, ".pki/nssdb", StoreKind::Shared, false);
  else
    finder.Add({shared, StoreKind::Shared, std::nullopt, {}, false});  // made by trust
  // Firefox's own folders: ~/.mozilla/firefox, and $XDG_CONFIG_HOME/mozilla/firefox where newer versions put new
  // profiles.
  finder.AddFirefoxRoots(*home, {".mozilla/firefox"}, false);
  if (Exists(user.configHome / "mozilla" / "firefox" / "profiles.ini")) {
    if (auto config = platform::HeldFolder::Open(user.configHome, error))
      finder.AddFirefoxRoots(*config, {"mozilla/firefox"}, false);
    else
      finder.Add({user.configHome / "mozilla" / "firefox", StoreKind::FirefoxProfile, std::nullopt, error, false});
  }
  // The packaged browsers, each in its own home: a Flatpak application's
  // ~/.var/app/ID (Flatpak keeps .mozilla and .pki there and maps
  // XDG_CONFIG_HOME to ID/config); a Snap's ~/snap/NAME/current (a link to
  // the revision's folder), where Firefox's snap uses ~/snap/firefox/common.
  for (const SandboxedBrowser& browser : kSandboxedBrowsers) {
    const bool flatpak = browser.sandbox == Sandbox::Flatpak;
    // ~/.var/app and ~/snap/NAME are made by Flatpak and snapd outside
    // the sandbox (links of the user's are followed there); the
    // application's own folder and everything below it are not.
    const fs::path parent = flatpak ? user.home / ".var" / "app" : user.home / "snap";
    if (!Exists(parent / browser.id)) continue;
    auto app = platform::HeldFolder::Open(flatpak ? parent : parent / browser.id, error);
    if (app && flatpak) app = app->Below(browser.id, error);
    if (!app) {
      finder.Add({parent / browser.id, StoreKind::Shared, std::nullopt, error, true});
      continue;
    }
    const fs::path appPath = app->Path();
    std::optional<platform::HeldFolder> sandboxHome;
    if (flatpak)
      sandboxHome = std::move(app);
    else if (Exists(appPath / (browser.family == BrowserFamily::Firefox ? "common" : "current")))
      sandboxHome = browser.family == BrowserFamily::Firefox ? app->Below("common", error)
                                                             : app->BelowSiblingLink("current", error);
    else
      continue;
    if (!sandboxHome) {
      finder.Add({appPath, StoreKind::Shared, std::nullopt, error, true});
      continue;
    }
    if (browser.family == BrowserFamily::Chromium)
      finder.AddFolder(*sandboxHome, ".pki/nssdb", StoreKind::Shared, true);
    else
      finder.AddFirefoxRoots(*sandboxHome, {".mozilla/firefox", "config/mozilla/firefox"}, true);
  }
  return std::move(finder.stores);
}

bool StoreInUse(const NssStore& store) {
  return store.kind == StoreKind::FirefoxProfile && platform::LockedByAnotherProcess(store.dir / ".parentlock");
}

}  // namespace deploy
