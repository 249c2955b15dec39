#include "nss_stores.h"

#include <algorithm>
#include <system_error>

#include "firefox_profiles.h"
#include "platform/file_identity.h"
#include "platform/files.h"

namespace deploy {
namespace {

namespace fs = std::filesystem;

bool IsDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Sub-folders of dir (Flatpak applications, Snap packages); none when dir is missing.
std::vector<fs::path> SubFolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (IsDir(it->path())) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// Where a browser's own home is, for the copy on the desktop and each
// sandboxed one: HOME itself, each Flatpak application's ~/.var/app/ID
// (Flatpak keeps .mozilla and .pki there, and maps XDG_CONFIG_HOME to
// ID/config) and each Snap package's home (~/snap/NAME/current; Firefox's
// snap keeps its profiles in ~/snap/firefox/common).
struct SandboxHome {
  fs::path home;
  fs::path configHome;
};

std::vector<SandboxHome> BrowserHomes(const UserFolders& user) {
  std::vector<SandboxHome> out{{user.home, user.configHome}};
  for (const auto& app : SubFolders(user.home / ".var" / "app")) out.push_back({app, app / "config"});
  for (const auto& snap : SubFolders(user.home / "snap")) {
    out.push_back({snap / "current", snap / "current" / ".config"});
    out.push_back({snap / "common", snap / "common" / ".config"});
  }
  return out;
}

void AddOnce(std::vector<NssStore>& stores, NssStore store) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(store.dir, ec);
  if (!ec) store.dir = canonical;
  for (const auto& s : stores)
    if (s.dir == store.dir) return;
  stores.push_back(std::move(store));
}

}  // namespace

std::vector<fs::path> FirefoxProfileRoots(const UserFolders& user) {
  std::vector<fs::path> out;
  for (const auto& b : BrowserHomes(user)) {
    for (const auto& root : {b.home / ".mozilla" / "firefox", b.configHome / "mozilla" / "firefox"})
      if (std::find(out.begin(), out.end(), root) == out.end() && IsRegularFile(root / "profiles.ini"))
        out.push_back(root);
  }
  return out;
}

std::vector<NssStore> FindNssStores(const UserFolders& user) {
  std::vector<NssStore> stores;
  AddOnce(stores, {user.home / ".pki" / "nssdb", StoreKind::Shared});
  auto homes = BrowserHomes(user);
  for (size_t i = 1; i < homes.size(); ++i)
    if (IsDir(homes[i].home / ".pki" / "nssdb")) AddOnce(stores, {homes[i].home / ".pki" / "nssdb", StoreKind::Shared});
  for (const auto& root : FirefoxProfileRoots(user)) {
    std::vector<uint8_t> ini;
    if (platform::ReadFile(root / "profiles.ini", ini) != platform::ReadResult::Ok) continue;
    std::string_view text(reinterpret_cast<const char*>(ini.data()), ini.size());
    for (const auto& profile : ProfilesNamedIn(text, root))
      if (IsDir(profile)) AddOnce(stores, {profile, StoreKind::FirefoxProfile});
  }
  return stores;
}

bool StoreInUse(const NssStore& store) {
  return store.kind == StoreKind::FirefoxProfile && platform::LockedByAnotherProcess(store.dir / ".parentlock");
}

}  // namespace deploy
