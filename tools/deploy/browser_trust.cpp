#include "browser_trust.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kit_folder.h"
#include "local_ca.h"
#include "nss_stores.h"
#include "nss_tool.h"
#include "pem_certificates.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/held_folder.h"
#include "trust_state.h"
#include "trusted_ca.h"

namespace deploy {
namespace {

namespace fs = std::filesystem;

constexpr char kTrustFlags[] = "C,,";  // a trusted issuer of TLS servers, nothing else
constexpr const char* kDatabaseFiles[] = {"cert9.db", "key4.db"};
// What sqlite leaves beside a database while a transaction runs: the
// database and its journal.
constexpr const char* kJournals[][2] = {{"cert9.db", "cert9.db-journal"},
                                        {"cert9.db", "cert9.db-wal"},
                                        {"key4.db", "key4.db-journal"},
                                        {"key4.db", "key4.db-wal"}};

// rfind with position 0 can match only at the start, so this is a prefix test.
bool IsOurs(const std::string& nickname) { return nickname.rfind(kCaNicknamePrefix, 0) == 0; }

fs::path Database(const fs::path& dir) { return dir / "cert9.db"; }

bool HasDatabase(const fs::path& dir) {
  // With an error code the check does not throw: a folder that cannot be read counts as having no
  // database.
  std::error_code ec;
  return fs::is_regular_file(Database(dir), ec);
}

// A browser's first start makes its cert9.db empty and writes the tables a
// moment later; NSS takes an empty file for a bad database. True once the
// file has content, false when it stayed empty for the whole wait.
bool WaitUntilFilled(const fs::path& database) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::error_code ec;
    const auto size = fs::file_size(database, ec);
    if (ec || size > 0) return true;  // a file that cannot be read is certutil's to report
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::optional<UserFolders> CurrentUser() {
  auto home = platform::HomeFolder();
  auto config = platform::AppDataFolder();  // $XDG_CONFIG_HOME or ~/.config: the tool sets no override
  if (!home || !config) return std::nullopt;
  return UserFolders{*home, *config};
}

fs::path DefaultAppData(const std::optional<fs::path>& appData) {
  // A given folder wins. The result is an empty path when no folder is known, and callers have to
  // test for that before appending to it.
  if (appData) return *appData;
  auto folder = platform::AppDataFolder();
  return folder ? *folder : fs::path();
}

// What one command did, for its summary line.
struct Tally {
  const char* command;
  int stores = 0;
  int changed = 0;
  int failed = 0;
  // Once set it stays set: one changed store in use is enough to ask for a restart.
  bool restart = false;

  void Changed(const NssStore& store) {
    ++changed;
    if (StoreInUse(store)) {
      restart = true;
      std::printf("%s: %s is read by a browser that is running: restart it\n", command, store.dir.c_str());
    }
  }
  void Failed(const NssStore& store, const std::string& why) {
    ++failed;
    std::fprintf(stderr, "%s: %s: %s\n", command, store.dir.c_str(), why.c_str());
  }
  // A store the finder could not use: one in a sandbox is left alone (its
  // application's own business), one of the user's own is a failure.
  void Unusable(const NssStore& store) {
    if (!store.sandboxed) {
      ++stores;
      return Failed(store, store.problem);
    }
    std::printf("%s: %s: left alone: %s\n", command, store.dir.c_str(), store.problem.c_str());
  }
  int Finish() const {
    std::printf("%s: %d stores, %d changed, %d failed; restart browsers: %s\n", command, stores, changed, failed,
                restart ? "yes" : "no");
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
  }
};

using Ca = TrustedCa;

bool TrustedAsCa(const NssEntry& entry) { return entry.trust.find_first_of("CTc") != std::string::npos; }

// The nicknames of the CAs of ours in the store other than keep: every one
// under our prefix, and every CA trusted under another nickname whose
// certificate has a subject of ours (an earlier version's CA, or one added
// by hand as the set-up script once suggested).
bool OursBesides(const NssTool& tool, const fs::path& dir, const std::vector<NssEntry>& entries,
                 const std::string& keep, std::vector<std::string>& out, std::string& error) {
  out.clear();
  for (const auto& entry : entries) {
    if (entry.nickname == keep) continue;
    bool ours = IsOurs(entry.nickname);
    if (!ours && TrustedAsCa(entry)) {
      std::string pem;
      if (!tool.Export(dir, entry.nickname, pem, error)) return false;
      for (const auto& certificate : ReadPemCertificates(pem)) ours = ours || IsOurCaSubject(certificate.subject);
    }
    bool seen = false;
    for (const auto& o : out) seen = seen || o == entry.nickname;
    if (ours && !seen) out.push_back(entry.nickname);
  }
  return true;
}

// Deletes the CAs of ours other than keep (every one when keep is empty);
// appends their nicknames to removed.
bool RemoveOurs(const NssTool& tool, const fs::path& dir, const std::vector<NssEntry>& entries, const std::string& keep,
                std::vector<std::string>& removed, std::string& error) {
  std::vector<std::string> ours;
  if (!OursBesides(tool, dir, entries, keep, ours, error)) return false;
  for (const auto& nickname : ours) {
    bool seen = false;
    for (const auto& r : removed) seen = seen || r == nickname;
    if (seen) continue;
    if (!tool.DeleteAll(dir, nickname, error)) return false;
    removed.push_back(nickname);
  }
  return true;
}

// True when the store holds exactly our CA under its nickname, trusted as
// kTrustFlags, and no other CA of ours: none under our nickname prefix, none
// of our subject (certutil exports, for a nickname, every certificate of
// its subject).
bool InStep(const NssTool& tool, const fs::path& dir, const Ca& ca, const std::vector<NssEntry>& entries,
            std::string& error) {
  bool named = false;
  for (const auto& e : entries) named = named || (e.nickname == ca.nickname && e.trust == kTrustFlags);
  std::vector<std::string> others;
  if (!named || !OursBesides(tool, dir, entries, ca.nickname, others, error) || !others.empty()) return false;
  std::string pem;
  if (!tool.Export(dir, ca.nickname, pem, error)) return false;
  auto certificates = ReadPemCertificates(pem);
  return certificates.size() == 1 && certificates[0].sha256 == ca.fingerprint;
}

bool Named(const std::vector<NssEntry>& entries, const std::string& nickname) {
  for (const auto& e : entries)
    if (e.nickname == nickname) return true;
  return false;
}

// NSS shows, under one nickname, every certificate of its subject. After
// our CA was added, an entry of the same subject under another nickname
// that OursBesides left (not trusted) goes too, so that ours stands alone.
bool RemoveSameSubject(const NssTool& tool, const fs::path& dir, const std::vector<NssEntry>& entries, const Ca& ca,
                       std::vector<std::string>& removed, std::string& error) {
  for (const auto& entry : entries) {
    // Entries with our prefix are left to RemoveOurs; without this test the CA just added would
    // match its own subject and be deleted.
    if (IsOurs(entry.nickname)) continue;
    std::string pem;
    if (!tool.Export(dir, entry.nickname, pem, error)) return false;
    bool same = false;
    // One matching certificate is enough for the whole nickname to go.
    for (const auto& certificate : ReadPemCertificates(pem)) same = same || certificate.subject == ca.subject;
    if (!same) continue;
    if (!tool.DeleteAll(dir, entry.nickname, error)) return false;
    removed.push_back(entry.nickname);
  }
  return true;
}

// Brings the database in dir (a work folder for the store shown) in step
// with the CA, whose certificate is caFile; false with a message when it could not be.
// changed tells whether the database was written.
bool Update(const NssTool& tool, const fs::path& dir, const fs::path& shown, const Ca& ca, const fs::path& caFile,
            bool& changed, std::string& error) {
  std::vector<NssEntry> entries;
  if (!tool.List(dir, entries, error)) return false;
  if (InStep(tool, dir, ca, entries, error)) return true;
  if (!error.empty()) return false;
  std::vector<std::string> removed;
  if (!RemoveOurs(tool, dir, entries, ca.nickname, removed, error)) return false;
  bool replace = Named(entries, ca.nickname);
  // Whatever stands under our nickname now (another certificate, other
  // trust) goes, and the CA is added afresh.
  if (replace && !tool.DeleteAll(dir, ca.nickname, error)) return false;
  if (!tool.AddCa(dir, ca.nickname, caFile, error)) return false;
  changed = true;
  if (!tool.List(dir, entries, error)) return false;
  std::string pem;
  if (Named(entries, ca.nickname) && tool.Export(dir, ca.nickname, pem, error) && ReadPemCertificates(pem).size() > 1 &&
      (!RemoveSameSubject(tool, dir, entries, ca, removed, error) || !tool.List(dir, entries, error)))
    return false;
  error.clear();
  for (const auto& r : removed) std::printf("trust: %s: removed %s\n", shown.c_str(), r.c_str());
  std::printf("trust: %s: added %s\n", shown.c_str(), ca.nickname.c_str());
  if (InStep(tool, dir, ca, entries, error)) return true;
  if (error.empty()) error = "certutil -A did not leave the CA alone under \"" + ca.nickname + "\"";
  return false;
}

// One store's databases reached through second names (hard links) in a
// private folder of ours: certutil works on the store's own files, so
// sqlite's locks are shared with a browser that has them open and a
// running Chromium sees the change at once, but NSS reads the module list
// (pkcs11.txt) of our folder, which holds none but its own internal
// module: a library that the store's pkcs11.txt names (planted by a
// sandboxed program, or a smart-card module of the user's) is never loaded
// by our runs.
class StoreWork {
 public:
  // Makes the work folder inside under and links the store's databases
  // into it; a store without a database gets one, made here. created tells
  // whether a database was made.
  static std::optional<StoreWork> Open(const NssTool& tool, NssStore& store, const fs::path& under, bool& created,
                                       std::string& error) {
    created = false;
    if (!store.folder && !MakeSharedFolder(store, error)) return std::nullopt;
    int linkError = 0;
    auto work = Attach(tool, store, platform::HeldFolder::MakeTemporary(under, error), created, linkError, error);
    // A browser that starts for the first time makes its database while
    // ours is made: then its own is used.
    if (!work && linkError == EEXIST) {
      error.clear();
      work = Attach(tool, store, platform::HeldFolder::MakeTemporary(under, error), created, linkError, error);
    }
    // A store of the user's own on another file system (a Firefox profile
    // elsewhere) gets its work folder inside itself; only the user's own
    // programs can write there. A sandbox's never does.
    if (!work && linkError == EXDEV && !store.sandboxed) {
      error.clear();
      work = Attach(tool, store, store.folder->MakeTemporaryInside(error), created, linkError, error);
    }
    return work;
  }

  const fs::path& Path() const { return folder_.Path(); }

  // After the work: a transaction that certutil left unfinished is rolled
  // back (sqlite does so when the database is opened again), and the
  // store's cert9.db must still be the file that was changed.
  bool Finish(const NssTool& tool, const NssStore& store, std::string& error) const {
    if (folder_.FileEntry("cert9.db-journal") != platform::HeldFolder::Entry::Missing) {
      std::vector<NssEntry> entries;
      std::string ignored;
      tool.List(Path(), entries, ignored);
    }
    if (!store.folder->SameFile("cert9.db", folder_, "cert9.db")) {
      error = "cert9.db was replaced while it was changed; tried again at the next start";
      return false;
    }
    return true;
  }

 private:
  explicit StoreWork(platform::HeldFolder folder) : folder_(std::move(folder)) {}

  // Links the store's databases into the work folder; a store without a
  // database gets one, made there.
  static std::optional<StoreWork> Attach(const NssTool& tool, const NssStore& store,
                                         std::optional<platform::HeldFolder> folder, bool& created, int& linkError,
                                         std::string& error) {
    linkError = 0;
    if (!folder) return std::nullopt;
    StoreWork work(std::move(*folder));
    const fs::path& under = work.Path().parent_path();
    const platform::HeldFolder& dir = *store.folder;
    // sqlite rolls back a journal that no one writes (a browser stopped in
    // the middle of a transaction) when it opens the database by the
    // journal's name, which certutil does not: such a store waits for its
    // browser. A journal whose writer holds its lock on the database is
    // sqlite's own business (certutil's sqlite waits for that lock).
    for (const auto& [database, journal] : kJournals)
      if (dir.FileEntry(journal) != platform::HeldFolder::Entry::Missing &&
          !platform::LockedByAnotherProcess(store.dir / database)) {
        error = std::string("a transaction on ") + database +
                " was left unfinished; tried again after the browser opened it";
        return std::nullopt;
      }
    const auto cert = dir.FileEntry("cert9.db");
    if (cert == platform::HeldFolder::Entry::Other) {
      error = "cert9.db is not a file of yours (a link, another user's, or no file)";
      return std::nullopt;
    }
    if (cert == platform::HeldFolder::Entry::OwnFile) {
      for (const char* name : kDatabaseFiles) {
        // Without key4.db NSS makes one in the work folder, which goes with it.
        if (dir.FileEntry(name) == platform::HeldFolder::Entry::Missing) continue;
        if (int e = dir.LinkFile(name, work.folder_, name); e != 0) {
          linkError = e;
          error = LinkProblem(name, e, under);
          return std::nullopt;
        }
      }
      // The second name is the browser's own file, so its filling shows here.
      if (!WaitUntilFilled(Database(work.Path()))) {
        error = "cert9.db is empty (a browser making it?); tried again at the next start";
        return std::nullopt;
      }
      return work;
    }
    // No database yet: made here, then given its names in the store (never
    // over one a browser made meanwhile).
    if (!tool.Create(work.Path(), error)) return std::nullopt;
    for (const char* name : kDatabaseFiles) {
      if (int e = work.folder_.LinkFile(name, dir, name); e != 0) {
        linkError = e;
        error = LinkProblem(name, e, under);
        return std::nullopt;
      }
    }
    created = true;
    return work;
  }

  static std::string LinkProblem(const char* name, int e, const fs::path& under) {
    if (e == EXDEV) return "not on the file system of " + under.string() + ", where certutil works: not changed";
    if (e == EEXIST) return std::string(name) + " was made by a browser meanwhile; tried again at the next start";
    return std::string("cannot reach ") + name + ": " + std::strerror(e);
  }

  // The user's ~/.pki/nssdb, made (0700, as Chromium makes it) when missing.
  static bool MakeSharedFolder(NssStore& store, std::string& error) {
    if (!store.problem.empty()) {
      error = store.problem;
      return false;
    }
    auto home = platform::HeldFolder::Open(store.dir.parent_path().parent_path(), error);
    auto pki = home ? home->MakeFolder(store.dir.parent_path().filename(), error) : std::nullopt;
    store.folder = pki ? pki->MakeFolder(store.dir.filename(), error) : std::nullopt;
    return store.folder.has_value();
  }

  platform::HeldFolder folder_;
};

// Brings one store in step with the CA; false with a message when it could
// not be. changed tells whether the database was written.
bool BringInStep(const NssTool& tool, NssStore& store, const Ca& ca, const platform::HeldFolder& run, bool& changed,
                 std::string& error) {
  error.clear();
  auto work = StoreWork::Open(tool, store, run.Path(), changed, error);
  if (!work) return false;
  bool ok = Update(tool, work->Path(), store.dir, ca, run.Path() / "ca.pem", changed, error);
  std::string finishError;
  if (!work->Finish(tool, store, finishError) && ok) {
    error = finishError;
    ok = false;
  }
  return ok;
}

}  // namespace

int TrustCa(const fs::path& caFile, const std::optional<std::string>& fingerprint) {
  auto user = CurrentUser();
  if (!user) {
    std::fprintf(stderr, "trust: no home folder\n");
    return 1;
  }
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
  auto ca = LoadTrustedCa(*folder, caFile.filename().string(), fingerprint);
  if (!ca) return 1;
  auto run = platform::HeldFolder::MakeTemporary(folder->Path(), error);
  if (run) {
    if (int e = run->WriteNewFile("ca.pem", ca->pem); e != 0) {
      error = "cannot write in " + run->Path().string() + ": " + std::strerror(e);
      run.reset();
    }
  }
  if (!run) {
    std::fprintf(stderr, "trust: %s\n", error.c_str());
    return 1;
  }
  const fs::path stateFile = folder->Path() / "trust-state";
  const TrustState before = ReadTrustState(stateFile);
  TrustState after;
  NssTool tool;
  Tally tally{"trust"};
  for (auto& store : FindNssStores(*user)) {
    if (!store.problem.empty()) {
      tally.Unusable(store);
      continue;
    }
    ++tally.stores;
    auto identity = platform::FileIdentity(Database(store.dir));
    auto known = before.find(store.dir);
    if (identity && known != before.end() && known->second.fingerprint == ca->fingerprint &&
        known->second.dbIdentity == *identity) {
      after[store.dir] = known->second;
      std::printf("trust: %s: current\n", store.dir.c_str());
      continue;
    }
    bool changed = false;
    if (!BringInStep(tool, store, *ca, *run, changed, error)) {
      tally.Failed(store, error);
      continue;
    }
    if (changed)
      tally.Changed(store);
    else
      std::printf("trust: %s: current\n", store.dir.c_str());
    if (auto now = platform::FileIdentity(Database(store.dir))) after[store.dir] = {ca->fingerprint, *now};
  }
  if (after.size() != before.size() || !std::equal(after.begin(), after.end(), before.begin(), [](auto& a, auto& b) {
        return a.first == b.first && a.second.fingerprint == b.second.fingerprint &&
               a.second.dbIdentity == b.second.dbIdentity;
      })) {
    if (!WriteTrustState(stateFile, after, error))
      std::fprintf(stderr, "trust: %s (the next run checks every store again)\n", error.c_str());
  }
  return tally.Finish();
}

int Untrust(const std::optional<fs::path>& appData) {
  auto user = CurrentUser();
  fs::path base = DefaultAppData(appData);
  if (!user || base.empty()) {
    std::fprintf(stderr, "untrust: no home or application-data folder\n");
    return 1;
  }
  std::string error;
  auto kitFolder = OpenKitFolder(base / "ZynKolvar", platform::FolderSharing::ReadOnly, error);
  auto run = kitFolder ? platform::HeldFolder::MakeTemporary(kitFolder->Path(), error) : std::nullopt;
  if (!run) {
    std::fprintf(stderr, "untrust: %s\n", error.c_str());
    return 1;
  }
  NssTool tool;
  Tally tally{"untrust"};
  for (auto& store : FindNssStores(*user)) {
    if (!store.problem.empty()) {
      tally.Unusable(store);
      continue;
    }
    if (!store.folder || !HasDatabase(store.dir)) continue;
    ++tally.stores;
    error.clear();
    bool created = false;
    auto work = StoreWork::Open(tool, store, run->Path(), created, error);
    std::vector<NssEntry> entries;
    std::vector<std::string> removed;
    bool ok =
        work && tool.List(work->Path(), entries, error) && RemoveOurs(tool, work->Path(), entries, "", removed, error);
    if (work && !work->Finish(tool, store, error)) ok = false;
    if (!ok) {
      tally.Failed(store, error);
      continue;
    }
    for (const auto& r : removed) std::printf("untrust: %s: removed %s\n", store.dir.c_str(), r.c_str());
    if (!removed.empty()) tally.Changed(store);
  }
  platform::DeleteFile(base / "ZynKolvar" / "identity" / "trust-state");
  run.reset();
  if (kitFolder->Created()) {
    std::error_code ec;
    fs::remove(kitFolder->Path(), ec);  // made for the work folder alone
  }
  return tally.Finish();
}

int RemoveUser(const std::optional<fs::path>& appData) {
  // Runs before the deletions below, and a failure does not stop them: the code is kept in result
  // and returned at the end.
  int result = Untrust(appData);
  fs::path base = DefaultAppData(appData);
  if (base.empty()) {
    std::fprintf(stderr, "remove-user: no application-data folder\n");
    return 1;
  }
  std::error_code ec;
  const fs::path targets[] = {base / "ZynKolvar" / "identity", base / "ZYN" / "agent-state.ini"};
  for (const auto& target : targets) {
    // symlink_status looks at the link itself, so a link whose target is gone is still found and
    // deleted. A missing path is skipped without a message.
    if (!fs::exists(fs::symlink_status(target, ec))) continue;
    fs::remove_all(target, ec);
    if (ec) {
      std::fprintf(stderr, "remove-user: cannot delete %s: %s\n", target.c_str(), ec.message().c_str());
      result = 1;
    } else {
      std::printf("remove-user: deleted %s\n", target.c_str());
    }
    fs::remove(target.parent_path(), ec);  // only when nothing else is left in it
  }
  return result;
}

}  // namespace deploy
