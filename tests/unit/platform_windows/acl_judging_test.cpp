/*
 * Judges access lists by what they let accounts other than the owner do. Table entries become real
 * ACLs in memory through TestAcl, go to OthersAccessOf or OthersMayReplace together with an owner
 * SID, and the answers are compared with the expected flags. The other tests follow the read and
 * write flags into Unix-style mode bits, and SIDs into numeric user ids.
 */
#include <gtest/gtest.h>

#include "acl_support.h"
#include "security.h"

namespace {

using platform::win::OthersAccess;
using zk::test::AceSpec;
using zk::test::TestAcl;

// One access list and the access that others are expected to get from it. The text in what is
// printed on a failure, since the loop runs all cases in one test.
struct JudgingCase {
  const char* what;
  std::vector<AceSpec> entries;
  bool read;
  bool write;
};

// Reading and running, with no right to write, delete or change the list, so the Users case
// expects read without write.
constexpr ACCESS_MASK kRead = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

// How much each list lets accounts other than the owner in.
const JudgingCase kCases[] = {
    {"the owner, system and administrators only",
     {{L"me", FILE_ALL_ACCESS}, {L"S-1-5-18", FILE_ALL_ACCESS}, {L"S-1-5-32-544", FILE_ALL_ACCESS}},
     false,
     false},
    {"Everyone full control", {{L"me", FILE_ALL_ACCESS}, {L"S-1-1-0", FILE_ALL_ACCESS}}, true, true},
    {"Everyone GENERIC_ALL", {{L"S-1-1-0", GENERIC_ALL}}, true, true},
    {"Users read", {{L"me", FILE_ALL_ACCESS}, {L"S-1-5-32-545", kRead}}, true, false},
    {"Authenticated Users may add files", {{L"S-1-5-11", FILE_ADD_FILE}}, false, true},
    {"Users may change the list", {{L"S-1-5-32-545", WRITE_DAC}}, false, true},
    {"Users may delete", {{L"S-1-5-32-545", DELETE}}, false, true},
    {"another user reads", {{L"S-1-5-21-1-2-3-1001", FILE_READ_DATA}}, true, false},
    {"Everyone may only wait on it", {{L"S-1-1-0", SYNCHRONIZE | READ_CONTROL}}, false, false},
    {"a deny entry grants nothing", {{L"S-1-1-0", FILE_ALL_ACCESS, true}}, false, false},
    {"CREATOR OWNER stands for the creator", {{L"S-1-3-0", FILE_ALL_ACCESS, false, INHERIT_ONLY_ACE}}, false, false},
    {"OWNER RIGHTS stands for the owner", {{L"S-1-3-4", FILE_ALL_ACCESS}}, false, false},
    {"an inherit-only grant to Everyone still counts",
     {{L"S-1-1-0", FILE_ALL_ACCESS, false, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}},
     true,
     true},
};

// Entries for L"me" resolve to the same SID as owner, so even full control there leaves both flags
// false. Write is wider than writing data: adding files, DELETE and WRITE_DAC each set it alone.
TEST(AclJudging, CountsWhatTheListGrantsToOthers) {
  PSID owner = platform::win::AsSid(platform::win::CurrentUser());
  for (const auto& c : kCases) {
    // Owns the buffer that acl() points into, so it must outlive the call below.
    TestAcl acl(c.entries);
    OthersAccess access = platform::win::OthersAccessOf(acl.acl(), owner);
    EXPECT_EQ(access.read, c.read) << c.what;
    EXPECT_EQ(access.write, c.write) << c.what;
  }
}

// A folder that an elevated administrator made belongs to the Administrators
// group: its user's entry is the owner's own where the folder is the user's.
TEST(AclJudging, TheUserOfAnAdministratorsFolderIsNoOther) {
  auto admins = zk::test::SidOf(L"S-1-5-32-544");
  TestAcl acl({{L"me", FILE_ALL_ACCESS}, {L"S-1-5-32-544", FILE_ALL_ACCESS}});
  PSID me = platform::win::AsSid(platform::win::CurrentUser());
  // With the user passed as third argument, both entries are excused: one is the owner's, the
  // other the folder user's.
  OthersAccess asFolder = platform::win::OthersAccessOf(acl.acl(), platform::win::AsSid(admins), me);
  EXPECT_FALSE(asFolder.read || asFolder.write);
  // The same list without that argument: the L"me" entry is now another account's, and its full
  // control sets both flags.
  OthersAccess asFile = platform::win::OthersAccessOf(acl.acl(), platform::win::AsSid(admins));
  EXPECT_TRUE(asFile.read && asFile.write) << "a file of the system that the user may change";
}

// In Windows a null DACL means no protection at all, unlike an empty one, which grants nothing.
// Treating null as "no entries" would report an open object as private.
TEST(AclJudging, NoListAtAllLetsEveryoneIn) {
  OthersAccess access = platform::win::OthersAccessOf(nullptr, platform::win::AsSid(platform::win::CurrentUser()));
  EXPECT_TRUE(access.read);
  EXPECT_TRUE(access.write);
}

// Others' access goes to group and other alike, and the owner's bits pass through. Read adds 044,
// so 0600 becomes 0644; read and write add 066, so 0700 becomes 0766, with no execute bit for
// others.
TEST(AclJudging, ModeBitsShowOthersAccess) {
  EXPECT_EQ(platform::win::ModeBits(0700, {}), 0700u);
  EXPECT_EQ(platform::win::ModeBits(0600, {true, false}), 0644u);
  EXPECT_EQ(platform::win::ModeBits(0700, {true, true}), 0766u);
}

// The system account and the Administrators group share the root id, while an ordinary account
// gets one that differs from the current user's.
TEST(UserIds, StandForAccounts) {
  auto system = zk::test::SidOf(L"S-1-5-18");
  auto admins = zk::test::SidOf(L"S-1-5-32-544");
  auto other = zk::test::SidOf(L"S-1-5-21-1-2-3-1001");
  const auto& me = platform::win::CurrentUser();
  EXPECT_EQ(platform::win::UserIdOf(platform::win::AsSid(system)), platform::kRootUserId);
  EXPECT_EQ(platform::win::UserIdOf(platform::win::AsSid(admins)), platform::kRootUserId);
  EXPECT_NE(platform::win::UserIdOf(platform::win::AsSid(other)), platform::win::UserIdOf(platform::win::AsSid(me)));
  EXPECT_EQ(platform::win::UserIdOf(platform::win::AsSid(me)), platform::RealUserId());
  // Two separately made copies of one SID give the same id, so it depends on the SID's content and
  // not on its address. The temporary lives until the end of the full expression, long enough for
  // the call.
  EXPECT_EQ(platform::win::UserIdOf(platform::win::AsSid(other)),
            platform::win::UserIdOf(platform::win::AsSid(zk::test::SidOf(L"S-1-5-21-1-2-3-1001"))));
}

}  // namespace

// The folders above the kit's own: adding entries is like a sticky folder,
// replacing or re-listing what is there is not.
TEST(AclJudging, OthersMayReplaceOnlyWithDeleteOrListRights) {
  // Like JudgingCase, but with the single question whether others could swap out what is already
  // there.
  struct Case {
    const char* what;
    std::vector<zk::test::AceSpec> entries;
    bool replace;
  };
  // Two grants count in OthersAccessOf but not here: FILE_ADD_FILE, which only adds new entries,
  // and an inherit-only entry, which does not apply to the folder itself.
  const Case cases[] = {
      {"Authenticated Users may add folders", {{L"S-1-5-11", FILE_ADD_SUBDIRECTORY | FILE_ADD_FILE}}, false},
      {"Users may read", {{L"S-1-5-32-545", FILE_GENERIC_READ}}, false},
      {"Users may delete what it holds", {{L"S-1-5-32-545", FILE_DELETE_CHILD}}, true},
      {"Everyone may rename it", {{L"S-1-1-0", DELETE}}, true},
      {"another user may change the list", {{L"S-1-5-21-1-2-3-1001", WRITE_DAC}}, true},
      {"an inherit-only grant is for what is made inside",
       {{L"S-1-1-0", FILE_ALL_ACCESS, false, INHERIT_ONLY_ACE | CONTAINER_INHERIT_ACE}},
       false},
      {"a deny entry grants nothing", {{L"S-1-1-0", FILE_ALL_ACCESS, true}}, false},
  };
  PSID owner = platform::win::AsSid(platform::win::CurrentUser());
  for (const auto& c : cases) {
    zk::test::TestAcl acl(c.entries);
    EXPECT_EQ(platform::win::OthersMayReplace(acl.acl(), owner), c.replace) << c.what;
  }
  // No list lets everyone do everything, replacing included.
  EXPECT_TRUE(platform::win::OthersMayReplace(nullptr, owner));
}
