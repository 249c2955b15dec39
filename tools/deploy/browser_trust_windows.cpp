// Chrome, Edge and the other Chromium browsers on Windows verify servers
// through the system's chain engine, and Firefox since version 120 reads at
// its start the roots that the user or an administrator added to the
// Windows store (security.enterprise_roots.enabled is on by default). One
// store serves them all: the user's "Root" store. Windows asks the user to
// confirm every root added there or deleted from it, so the commands touch
// it only when it is not in step: `trust` adds the CA when it is missing and
// then deletes every other CA of ours, `untrust` deletes every CA of ours
// and nothing else (a CA is ours by its subject, IsOurCaSubject).
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "browser_trust.h"
#include "kit_folder.h"
#include "local_ca.h"
#include "pem_certificates.h"
#include "platform/folders.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "platform/user_root_store.h"
#include "trusted_ca.h"

namespace deploy {
namespace {

namespace fs = std::filesystem;

constexpr char kStoreName[] = "the user's root certificate store";
// Firefox reads the Windows roots at its start; the Chromium browsers ask
// the chain engine at every connection.
constexpr char kReadsRootsAtStart[] = "firefox.exe";

std::span<const uint8_t> Bytes(const std::string& der) {
  return {reinterpret_cast<const uint8_t*>(der.data()), der.size()};
}

bool FirefoxRunning() {
  for (const auto& process : platform::ListProcesses())
    if (platform::SameProcessName(process.name, kReadsRootsAtStart)) return true;
  return false;
}

// One certificate of ours that the store holds.
struct OurRoot {
  std::vector<uint8_t> der;
  std::string fingerprint;  // lower-case hex SHA-256
};

// The CAs of ours in the store: every certificate whose subject is one of
// ours (this version's or an earlier one's).
bool OursInStore(std::vector<OurRoot>& out, std::string& error) {
  out.clear();
  std::vector<std::vector<uint8_t>> roots;
  if (!platform::ListUserRoots(roots, error)) return false;
  for (auto& der : roots) {
    auto certificate = ReadDerCertificate(der);
    if (certificate && IsOurCaSubject(certificate->subject)) out.push_back({std::move(der), certificate->sha256});
  }
  return true;
}

// The one-line summary every command ends with, as on the other systems:
// one store, whether it changed, and whether a running browser must be
// restarted to see the change.
int Finish(const char* command, int changed, bool failed) {
  const bool restart = changed > 0 && FirefoxRunning();
  if (restart) std::printf("%s: Firefox is running and reads the store at its start: restart it\n", command);
  std::printf("%s: 1 stores, %d changed, %d failed; restart browsers: %s\n", command, changed > 0 ? 1 : 0,
              failed ? 1 : 0, restart ? "yes" : "no");
  std::fflush(stdout);
  return failed ? 1 : 0;
}

// Deletes the CAs of ours other than keep's fingerprint (all when keep is
// empty); false when one could not be deleted. removed counts those gone.
bool DeleteOurs(const char* command, const std::vector<OurRoot>& ours, const std::string& keep, int& removed) {
  bool ok = true;
  for (const auto& root : ours) {
    if (root.fingerprint == keep) continue;
    std::string error;
    if (!platform::DeleteUserRoot(root.der, error)) {
      std::fprintf(stderr, "%s: %s: %s\n", command, kStoreName, error.c_str());
      ok = false;
      continue;
    }
    ++removed;
    std::printf("%s: %s: removed %s %s\n", command, kStoreName, kCaNicknamePrefix, root.fingerprint.c_str());
  }
  return ok;
}

fs::path DefaultAppData(const std::optional<fs::path>& appData) {
  if (appData) return *appData;
  return platform::AppDataFolder().value_or(fs::path());
}

}  // namespace

int TrustCa(const fs::path& caFile, const std::optional<std::string>& fingerprint) {
  const fs::path parent = caFile.parent_path().empty() ? fs::path(".") : caFile.parent_path();
  std::string error;
  // Others may read the CA's folder (a deployment's), never change it.
  auto folder = OpenKitFolder(parent, platform::FolderSharing::ReadOnly, error);
  // One run at a time per identity, and none while `identity` writes it.
  auto lock = folder ? folder->Lock(kIdentityLockFile, error) : std::nullopt;
  if (!lock) {
    std::fprintf(stderr, "trust: %s\n", error.c_str());
    return 1;
  }
  auto ca = LoadTrustedCa(*folder, platform::PathText(caFile.filename()), fingerprint);
  if (!ca) return 1;
  std::vector<OurRoot> ours;
  if (!OursInStore(ours, error)) {
    std::fprintf(stderr, "trust: %s\n", error.c_str());
    return Finish("trust", 0, true);
  }
  bool present = false;
  for (const auto& root : ours) present = present || root.fingerprint == ca->fingerprint;
  int changed = 0;
  if (!present) {
    // Windows asks the customer here; a refusal leaves the store as it was.
    if (!platform::AddUserRoot(Bytes(ca->der), ca->nickname, error)) {
      std::fprintf(stderr, "trust: %s: %s\n", kStoreName, error.c_str());
      return Finish("trust", 0, true);
    }
    ++changed;
    std::printf("trust: %s: added %s\n", kStoreName, ca->nickname.c_str());
  }
  // Only once the new CA is in: the older ones of ours go.
  const bool ok = DeleteOurs("trust", ours, ca->fingerprint, changed);
  if (changed == 0) std::printf("trust: %s: current\n", kStoreName);
  return Finish("trust", changed, !ok);
}

int Untrust(const std::optional<fs::path>&) {
  std::string error;
  std::vector<OurRoot> ours;
  if (!OursInStore(ours, error)) {
    std::fprintf(stderr, "untrust: %s\n", error.c_str());
    return Finish("untrust", 0, true);
  }
  int removed = 0;
  const bool ok = DeleteOurs("untrust", ours, "", removed);
  return Finish("untrust", removed, !ok);
}

int RemoveUser(const std::optional<fs::path>& appData) {
  int result = Untrust(appData);
  const fs::path base = DefaultAppData(appData);
  if (base.empty()) {
    std::fprintf(stderr, "remove-user: no application-data folder\n");
    return 1;
  }
  std::error_code ec;
  const fs::path targets[] = {base / "ZynKolvar" / "identity", base / "ZYN" / "agent-state.ini"};
  for (const auto& target : targets) {
    if (!fs::exists(fs::symlink_status(target, ec))) continue;
    fs::remove_all(target, ec);
    if (ec) {
      std::fprintf(stderr, "remove-user: cannot delete %s: %s\n", platform::PathText(target).c_str(),
                   ec.message().c_str());
      result = 1;
    } else {
      std::printf("remove-user: deleted %s\n", platform::PathText(target).c_str());
    }
    fs::remove(target.parent_path(), ec);  // only when nothing else is left in it
  }
  return result;
}

}  // namespace deploy
