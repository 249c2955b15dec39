/*
 * Exercises a folder handle that creates or opens a private folder and then reads, writes and
 * removes files by plain name inside it. The tests build real folders with chosen access lists,
 * owners and links, call Open, and compare both the verdict and words in the error text. A second
 * group works through an open folder: replacing files, refusing names that lead elsewhere, and
 * blocking renames while the handle lives. Where Wine or the account cannot set up a condition,
 * the test skips instead of failing.
 */
#include "platform/own_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "acl_support.h"
#include "platform/process_control.h"
#include "security.h"
#include "test_support.h"

namespace {

using platform::FolderSharing;
using platform::OwnFolder;
using zk::test::ScratchFolder;
using zk::test::SetAcl;

// The baseline that Open accepts: full access for the current user and for S-1-5-18, the local
// system account, inherited by files and subfolders. Tests add one entry or change the owner, so a
// refusal can be traced to that single change.
const std::vector<zk::test::AceSpec> kPrivate = {
    {L"me", FILE_ALL_ACCESS, false, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
    {L"S-1-5-18", FILE_ALL_ACCESS, false, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE}};

TEST(OwnFolder, CreatesAMissingFolderAndItsParentsPrivate) {
  ScratchFolder scratch;
  std::string error;
  auto folder = OwnFolder::Open(scratch.path() / "ZYN" / "Kolvar", FolderSharing::None, error);
  ASSERT_TRUE(folder) << error;
  EXPECT_TRUE(folder->Created());
  // The parent is checked as well as the leaf, since both were missing and Open had to make both.
  for (const auto& made : {scratch.path() / "ZYN", scratch.path() / "ZYN" / "Kolvar"}) {
    auto access = platform::AccessOf(made);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->mode, 0700u) << made.string();
    EXPECT_EQ(access->ownerUid, platform::RealUserId());
  }
  // Gives up the first hold, so that the second Open meets a folder that merely exists; Created()
  // then has to be false.
  folder.reset();
  auto again = OwnFolder::Open(scratch.path() / "ZYN" / "Kolvar", FolderSharing::None, error);
  ASSERT_TRUE(again) << error;
  EXPECT_FALSE(again->Created());
}

// One entry added to kPrivate, with the refusal expected under FolderSharing::None and under
// FolderSharing::ReadOnly.
struct LooseCase {
  const char* what;
  std::vector<zk::test::AceSpec> extra;
  bool refusedPrivate;
  bool refusedReadOnly;
};

// Read access for others is refused only under None, while the right to add files is refused under
// both modes. Full access for Administrators is accepted under both, so that row guards against
// refusing too much.
const LooseCase kLoose[] = {
    {"Everyone:F", {{L"S-1-1-0", FILE_ALL_ACCESS}}, true, true},
    {"Users may read", {{L"S-1-5-32-545", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}}, true, false},
    {"Authenticated Users may add files", {{L"S-1-5-11", FILE_ADD_FILE | SYNCHRONIZE}}, true, true},
    {"Administrators only beside the user", {{L"S-1-5-32-544", FILE_ALL_ACCESS}}, false, false},
};

TEST(OwnFolder, RefusesAFolderItsAccessListOpensToOthers) {
  for (const auto& c : kLoose) {
    // A new folder for each row keeps one row's access list from reaching the next.
    ScratchFolder scratch;
    auto path = scratch.path() / "loose";
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    auto entries = kPrivate;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(SetAcl(path, entries), static_cast<DWORD>(ERROR_SUCCESS)) << c.what;
    // The list is read back before Open is judged, because a verdict on some other list would
    // prove nothing. A list that was not kept is a failure on Windows and only a skipped row under
    // Wine; the loop moves on in both cases.
    if (!zk::test::AclKept(path, entries)) {
      EXPECT_TRUE(zk::test::UnderWine()) << c.what << ": the access list was not kept";
      std::printf("  (skipped under Wine, which cannot keep the list: %s)\n", c.what);
      continue;
    }
    std::string error;
    auto none = OwnFolder::Open(path, FolderSharing::None, error);
    // An empty result means refused. For "Users may read", !none has to be true here, and
    // !readOnly has to be false below.
    EXPECT_EQ(!none, c.refusedPrivate) << c.what << ": " << error;
    if (!none) {
      EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
    }
    // Lets go of the folder before the same path is opened again with the other sharing mode.
    none.reset();
    auto readOnly = OwnFolder::Open(path, FolderSharing::ReadOnly, error);
    EXPECT_EQ(!readOnly, c.refusedReadOnly) << c.what << ": " << error;
  }
}

TEST(OwnFolder, RefusesAFolderWithoutAnAccessList) {
  ScratchFolder scratch;
  auto path = scratch.path() / "open";
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  // Passing a null list together with DACL_SECURITY_INFORMATION sets a null DACL, which grants
  // everyone full access; an empty list would grant nobody any. The protected flag keeps the
  // parent's inheritable entries out. Even the more lenient ReadOnly mode has to refuse this
  // folder.
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::string error;
  EXPECT_FALSE(OwnFolder::Open(path, FolderSharing::ReadOnly, error));
}

TEST(OwnFolder, RefusesAFolderOfAnotherOwner) {
  ScratchFolder scratch;
  auto path = scratch.path() / "theirs";
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  // The access list is the accepted one, which leaves the owner as the only ground for refusal.
  ASSERT_EQ(SetAcl(path, kPrivate), static_cast<DWORD>(ERROR_SUCCESS));
  auto users = zk::test::SidOf(L"S-1-5-32-545");
  // Windows lets an ordinary account assign only itself or certain of its own groups as owner, so
  // a failure here says something about the account and leads to a skip.
  DWORD r = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  platform::win::AsSid(users), nullptr, nullptr, nullptr);
  if (r != ERROR_SUCCESS) GTEST_SKIP() << "this account may not give a folder away (error " << r << ")";
  // Success of the call is not enough: the owner is read back, because Open would rightly accept a
  // folder that still belongs to this user.
  if (auto access = platform::AccessOf(path); access && access->ownerUid == platform::RealUserId()) {
    if (zk::test::UnderWine()) GTEST_SKIP() << "Wine keeps the Unix owner whatever owner is set";
    FAIL() << "the owner was not changed";
  }
  std::string error;
  EXPECT_FALSE(OwnFolder::Open(path, FolderSharing::ReadOnly, error));
  EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
}

TEST(OwnFolder, RefusesAFileInTheFolderPlace) {
  ScratchFolder scratch;
  auto path = scratch.path() / "file";
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // Closed before Open runs, so that a sharing conflict cannot be what causes the refusal.
  CloseHandle(f);
  std::string error;
  EXPECT_FALSE(OwnFolder::Open(path, FolderSharing::None, error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

TEST(OwnFolder, WritesFilesThatReplaceInOneStepAndReadsThemBack) {
  ScratchFolder scratch;
  std::string error;
  auto folder = OwnFolder::Open(scratch.path() / "own", FolderSharing::None, error);
  ASSERT_TRUE(folder) << error;
  ASSERT_EQ(folder->WriteFile("state.ini", "first", 0600), 0);
  // The explicit length 9 covers 6 letters, CR, LF and the final NUL, which a plain C string would
  // drop. Reading back the same 9 bytes shows that neither line ends nor zero bytes are altered.
  ASSERT_EQ(folder->WriteFile("state.ini", std::string("second\r\n\0", 9), 0600), 0);
  std::vector<uint8_t> out;
  platform::FileAccess access;
  ASSERT_EQ(folder->ReadFile("state.ini", out, 100, &access), platform::ReadResult::Ok);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string("second\r\n\0", 9));
  EXPECT_EQ(access.mode, 0600u);
  EXPECT_EQ(access.ownerUid, platform::RealUserId());
  // A completed write leaves no side file of this name next to the target.
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "own" / ".state.ini.new"));
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "own" / "state.ini"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "state.ini"))
      << "renamed into the wrong folder";
  // The file has 9 bytes and the limit is 5: the read is refused as a whole instead of cut short,
  // and the bytes left in out by the earlier read are cleared.
  EXPECT_EQ(folder->ReadFile("state.ini", out, 5), platform::ReadResult::Unreadable);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(folder->ReadFile("none", out, 100), platform::ReadResult::Missing);
  ASSERT_EQ(folder->WriteFile("shared.pem", "cert", 0644), 0);
  ASSERT_EQ(folder->ReadFile("shared.pem", out, 100, &access), platform::ReadResult::Ok);
  // Wine cannot give the Users group its own entry (only the owner and
  // everyone have Unix permission bits): there the file stays 0600.
  EXPECT_EQ(access.mode, zk::test::UnderWine() ? 0600u : 0644u);
  EXPECT_EQ(folder->Remove("state.ini"), 0);
  // A second removal reports the missing file instead of passing as success.
  EXPECT_EQ(folder->Remove("state.ini"), ENOENT);
}

// A reader that holds the file (sharing delete, as ReadFile does) does not
// stop a new version from taking its place.
TEST(OwnFolder, ReplacesAFileThatAReaderHolds) {
  ScratchFolder scratch;
  std::string error;
  auto folder = OwnFolder::Open(scratch.path() / "own", FolderSharing::None, error);
  ASSERT_TRUE(folder) << error;
  ASSERT_EQ(folder->WriteFile("agent-state.ini", "old", 0600), 0);
  // The reader does not share writing, so the new content cannot be written into the open file; it
  // has to arrive as another file that takes over the name.
  HANDLE reader = CreateFileW((scratch.path() / "own" / "agent-state.ini").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  int written = folder->WriteFile("agent-state.ini", "new", 0600);
  if (written != 0 && zk::test::UnderWine()) {
    // GTEST_SKIP returns from the test at once, so the handle has to be closed first.
    CloseHandle(reader);
    GTEST_SKIP() << "Wine renames with the classic semantics: a file held open is not replaced";
  }
  EXPECT_EQ(written, 0);
  // Four zeroed bytes, of which at most 3 are read, leave the terminator that EXPECT_STREQ needs.
  char seen[4] = {};
  DWORD n = 0;
  EXPECT_TRUE(::ReadFile(reader, seen, 3, &n, nullptr));
  EXPECT_STREQ(seen, "old") << "the reader keeps the version it opened";
  CloseHandle(reader);
  std::vector<uint8_t> out;
  // Opening by name now reaches the new version, while the older handle above still read "old".
  ASSERT_EQ(folder->ReadFile("agent-state.ini", out, 100), platform::ReadResult::Ok);
  EXPECT_EQ(std::string(out.begin(), out.end()), "new");
}

TEST(OwnFolder, TakesOnlyPlainNamesInside) {
  ScratchFolder scratch;
  std::string error;
  auto folder = OwnFolder::Open(scratch.path() / "own", FolderSharing::None, error);
  ASSERT_TRUE(folder) << error;
  // Besides the empty name, the dot names and both separators, a colon is refused: "file:stream"
  // would name an alternate stream of a file, and "C:x" a path relative to the current folder of
  // drive C.
  for (const char* name : {"", ".", "..", "a\\b", "a/b", "file:stream", "C:x"}) {
    EXPECT_FALSE(folder->Sub(name, FolderSharing::None, error)) << name;
    EXPECT_EQ(folder->WriteFile(name, "x", 0600), EINVAL) << name;
  }
  auto sub = folder->Sub("ZYN", FolderSharing::None, error);
  ASSERT_TRUE(sub) << error;
  EXPECT_TRUE(sub->Created());
  EXPECT_EQ(sub->Path(), scratch.path() / "own" / "ZYN");
}

// While the folder is held it cannot be renamed away, removed or replaced.
TEST(OwnFolder, HeldFolderCannotBeRenamed) {
  ScratchFolder scratch;
  std::string error;
  auto folder = OwnFolder::Open(scratch.path() / "held", FolderSharing::None, error);
  ASSERT_TRUE(folder) << error;
  EXPECT_FALSE(MoveFileExW((scratch.path() / "held").c_str(), (scratch.path() / "moved").c_str(), 0));
  // The folder is empty, so RemoveDirectoryW would otherwise succeed; the open handle is what
  // stops it.
  EXPECT_FALSE(RemoveDirectoryW((scratch.path() / "held").c_str()));
  // Nor can a folder above it (Windows refuses to rename a folder while a
  // handle inside it lacks delete sharing).
  auto inner = OwnFolder::Open(scratch.path() / "outer" / "inner", FolderSharing::None, error);
  ASSERT_TRUE(inner) << error;
  BOOL moved = MoveFileExW((scratch.path() / "outer").c_str(), (scratch.path() / "outer-moved").c_str(), 0);
  if (moved && zk::test::UnderWine()) GTEST_SKIP() << "Wine lets the folder above a held folder be renamed";
  EXPECT_FALSE(moved);
}

// A symbolic link is not followed, neither for the folder nor for a file in it.
TEST(OwnFolder, RefusesSymbolicLinks) {
  ScratchFolder scratch;
  std::string error;
  auto folder = OwnFolder::Open(scratch.path() / "own", FolderSharing::None, error);
  ASSERT_TRUE(folder) << error;
  ASSERT_EQ(folder->WriteFile("real", "x", 0600), 0);
  // With this flag, Windows in developer mode lets accounts without the symbolic link privilege
  // create links. Elsewhere the calls can still fail, and the test is skipped.
  constexpr DWORD kUnprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!CreateSymbolicLinkW((scratch.path() / "link").c_str(), (scratch.path() / "own").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged) ||
      !CreateSymbolicLinkW((scratch.path() / "own" / "file-link").c_str(), (scratch.path() / "own" / "real").c_str(),
                           kUnprivileged))
    GTEST_SKIP() << "this account may not make symbolic links (error " << GetLastError() << ")";
  if (GetFileAttributesW((scratch.path() / "link").c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "CreateSymbolicLinkW made no link (Wine 8 only pretends to)";
  EXPECT_FALSE(OwnFolder::Open(scratch.path() / "link", FolderSharing::None, error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  std::vector<uint8_t> out;
  // The target "real" reads well by its own name on the next line, so the link itself is the
  // reason for this refusal.
  EXPECT_EQ(folder->ReadFile("file-link", out, 100), platform::ReadResult::Unreadable);
  EXPECT_EQ(folder->ReadFile("real", out, 100), platform::ReadResult::Ok);
}

TEST(AccessOf, ReportsTheOwnerAndOthersAccess) {
  ScratchFolder scratch;
  auto path = scratch.path() / "f";
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  ASSERT_EQ(SetAcl(path, {{L"me", FILE_ALL_ACCESS}, {L"S-1-1-0", FILE_GENERIC_WRITE}}),
            static_cast<DWORD>(ERROR_SUCCESS));
  auto access = platform::AccessOf(path);
  ASSERT_TRUE(access);
  // 022 is the write bit for group and for others. The entry for Everyone has to set both; the
  // remaining bits are left unchecked. ReadFileWithAccess has to report the same bits along with
  // the content.
  EXPECT_EQ(access->mode & 022, 022u);
  std::vector<uint8_t> out;
  platform::FileAccess read;
  EXPECT_EQ(platform::ReadFileWithAccess(path, out, read), platform::ReadResult::Ok);
  EXPECT_EQ(read.mode & 022, 022u);
  EXPECT_FALSE(platform::AccessOf(scratch.path() / "none"));
}

}  // namespace
