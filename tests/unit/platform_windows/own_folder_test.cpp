#include "platform/own_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "acl_support.h"
#include "platform/process_control.h"
#include "security.h"
#include "test_support.h"

namespace {

using platform::FolderSharing;
using platform::OwnFolder;
using zk::test::ScratchFolder;
using zk::test::SetAcl;

const std::vector<zk::test::AceSpec> kPrivate = {
    {L"me", FILE_ALL_ACCESS, false, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
    {L"S-1-5-18", FILE_ALL_ACCESS, false, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE}};

TEST(OwnFolder, CreatesAMissingFolderAndItsParentsPrivate) {
  ScratchFolder scratch;
  std::string error;
  auto folder = OwnFolder::Open(scratch.path() / "ZYN" / "Kolvar", FolderSharing::None, error);
  ASSERT_TRUE(folder) << error;
  EXPECT_TRUE(folder->Created());
  for (const auto& made : {scratch.path() / "ZYN", scratch.path() / "ZYN" / "Kolvar"}) {
    auto access = platform::AccessOf(made);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->mode, 0700u) << made.string();
    EXPECT_EQ(access->ownerUid, platform::RealUserId());
  }
  folder.reset();
  auto again = OwnFolder::Open(scratch.path() / "ZYN" / "Kolvar", FolderSharing::None, error);
  ASSERT_TRUE(again) << error;
  EXPECT_FALSE(again->Created());
}

struct LooseCase {
  const char* what;
  std::vector<zk::test::AceSpec> extra;
  bool refusedPrivate;
  bool refusedReadOnly;
};

const LooseCase kLoose[] = {
    {"Everyone:F", {{L"S-1-1-0", FILE_ALL_ACCESS}}, true, true},
    {"Users may read", {{L"S-1-5-32-545", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}}, true, false},
    {"Authenticated Users may add files", {{L"S-1-5-11", FILE_ADD_FILE | SYNCHRONIZE}}, true, true},
    {"Administrators only beside the user", {{L"S-1-5-32-544", FILE_ALL_ACCESS}}, false, false},
};

TEST(OwnFolder, RefusesAFolderItsAccessListOpensToOthers) {
  for (const auto& c : kLoose) {
    ScratchFolder scratch;
    auto path = scratch.path() / "loose";
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    auto entries = kPrivate;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(SetAcl(path, entries), static_cast<DWORD>(ERROR_SUCCESS)) << c.what;
    std::string error;
    auto none = OwnFolder::Open(path, FolderSharing::None, error);
    EXPECT_EQ(!none, c.refusedPrivate) << c.what << ": " << error;
    if (!none) {
      EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
    }
    none.reset();
    auto readOnly = OwnFolder::Open(path, FolderSharing::ReadOnly, error);
    EXPECT_EQ(!readOnly, c.refusedReadOnly) << c.what << ": " << error;
  }
}

TEST(OwnFolder, RefusesAFolderWithoutAnAccessList) {
  ScratchFolder scratch;
  auto path = scratch.path() / "open";
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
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
  ASSERT_EQ(SetAcl(path, kPrivate), static_cast<DWORD>(ERROR_SUCCESS));
  auto users = zk::test::SidOf(L"S-1-5-32-545");
  DWORD r = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  platform::win::AsSid(users), nullptr, nullptr, nullptr);
  if (r != ERROR_SUCCESS) GTEST_SKIP() << "this account may not give a folder away (error " << r << ")";
  std::string error;
  EXPECT_FALSE(OwnFolder::Open(path, FolderSharing::ReadOnly, error));
  EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
}

TEST(OwnFolder, RefusesAFileInTheFolderPlace) {
  ScratchFolder scratch;
  auto path = scratch.path() / "file";
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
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
  ASSERT_EQ(folder->WriteFile("state.ini", std::string("second\r\n\0", 9), 0600), 0);
  std::vector<uint8_t> out;
  platform::FileAccess access;
  ASSERT_EQ(folder->ReadFile("state.ini", out, 100, &access), platform::ReadResult::Ok);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string("second\r\n\0", 9));
  EXPECT_EQ(access.mode, 0600u);
  EXPECT_EQ(access.ownerUid, platform::RealUserId());
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "own" / ".state.ini.new"));
  EXPECT_EQ(folder->ReadFile("state.ini", out, 5), platform::ReadResult::Unreadable);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(folder->ReadFile("none", out, 100), platform::ReadResult::Missing);
  ASSERT_EQ(folder->WriteFile("shared.pem", "cert", 0644), 0);
  ASSERT_EQ(folder->ReadFile("shared.pem", out, 100, &access), platform::ReadResult::Ok);
  EXPECT_EQ(access.mode, 0644u);
  EXPECT_EQ(folder->Remove("state.ini"), 0);
  EXPECT_EQ(folder->Remove("state.ini"), ENOENT);
}

TEST(OwnFolder, TakesOnlyPlainNamesInside) {
  ScratchFolder scratch;
  std::string error;
  auto folder = OwnFolder::Open(scratch.path() / "own", FolderSharing::None, error);
  ASSERT_TRUE(folder) << error;
  for (const char* name : {"", ".", "..", "a\\b", "a/b", "file:stream", "C:x"}) {
    EXPECT_FALSE(folder->Sub(name, FolderSharing::None, error)) << name;
    EXPECT_EQ(folder->WriteFile(name, "x", 0600), EINVAL) << name;
  }
  auto sub = folder->Sub("ZYN", FolderSharing::None, error);
  ASSERT_TRUE(sub) << error;
  EXPECT_TRUE(sub->Created());
  EXPECT_EQ(sub->Path(), scratch.path() / "own" / "ZYN");
}

// While the folder is held it cannot be renamed away and replaced by another.
TEST(OwnFolder, HeldFolderCannotBeRenamed) {
  ScratchFolder scratch;
  std::string error;
  auto folder = OwnFolder::Open(scratch.path() / "held", FolderSharing::None, error);
  ASSERT_TRUE(folder) << error;
  BOOL moved = MoveFileExW((scratch.path() / "held").c_str(), (scratch.path() / "moved").c_str(), 0);
  if (moved && zk::test::UnderWine()) GTEST_SKIP() << "Wine lets a folder that is held open be renamed";
  EXPECT_FALSE(moved);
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
  EXPECT_EQ(access->mode & 022, 022u);
  std::vector<uint8_t> out;
  platform::FileAccess read;
  EXPECT_EQ(platform::ReadFileWithAccess(path, out, read), platform::ReadResult::Ok);
  EXPECT_EQ(read.mode & 022, 022u);
  EXPECT_FALSE(platform::AccessOf(scratch.path() / "none"));
}

}  // namespace
