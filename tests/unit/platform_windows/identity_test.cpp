/*
 * Checks, on real files in a scratch folder, that a file's identity text changes when its content
 * or the file behind the name changes, that a lock probe notices a file held without sharing, and
 * that generated UUID texts are well formed and distinct. Each test makes its own folder and
 * shares no state with the others. Folders and missing files yield no identity, and a missing file
 * does not count as locked.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/process_hardening.h"
#include "platform/uuid.h"
#include "test_support.h"

namespace {

using zk::test::ScratchFolder;

TEST(FileIdentity, ChangesWhenTheFileIsReplacedOrRewritten) {
  ScratchFolder scratch;
  auto file = scratch.path() / "cert9.db";
  ASSERT_EQ(platform::CreateNewFile(file, "one", false), 0);
  auto first = platform::FileIdentity(file);
  ASSERT_TRUE(first);
  // The third field is the size, 3 for the bytes of "one"; the last field may be negative.
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9]+:[0-9]+:3:-?[0-9]+"))) << *first;
  EXPECT_EQ(platform::FileIdentity(file), first);
  ASSERT_EQ(platform::AppendToFile(file, "+"), 0);
  auto appended = platform::FileIdentity(file);
  EXPECT_NE(appended, first);
  ASSERT_EQ(platform::CreateNewFile(scratch.path() / "new", "one", false), 0);
  ASSERT_TRUE(MoveFileExW((scratch.path() / "new").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
  // Now 3 bytes again instead of 4.
  EXPECT_NE(platform::FileIdentity(file), appended);
  EXPECT_NE(platform::FileIdentity(file), first) << "same size, another file";
  EXPECT_FALSE(platform::FileIdentity(scratch.path()));
  EXPECT_FALSE(platform::FileIdentity(scratch.path() / "none"));
}

TEST(LockedByAnotherProcess, SeesAFileHeldWithoutSharingOrLocked) {
  ScratchFolder scratch;
  auto file = scratch.path() / "parent.lock";
  ASSERT_EQ(platform::CreateNewFile(file, "", false), 0);
  EXPECT_FALSE(platform::LockedByAnotherProcess(file));
  // Share mode 0 makes other opens fail until this handle is closed. A holder in the calling
  // process counts too.
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platform::LockedByAnotherProcess(file));
  CloseHandle(held);
  EXPECT_FALSE(platform::LockedByAnotherProcess(file));
  EXPECT_FALSE(platform::LockedByAnotherProcess(scratch.path() / "none"));
}

TEST(NewUuidText, IsAFreshRandomUuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto text = platform::NewUuidText();
    ASSERT_TRUE(text);
    // The third group has to start with 4 and the fourth with 8, 9, a or b, the version and
    // variant marks of a random UUID.
    EXPECT_TRUE(
        std::regex_match(*text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << *text;
    seen.insert(*text);
  }
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
