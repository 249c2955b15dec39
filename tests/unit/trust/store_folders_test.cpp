// The folder rules the trust commands rely on: stores are reached without
// following links or leaving their base, and the kit's own folders lie
// below none that another account could change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/held_folder.h"
#include "platform/own_folder.h"

namespace {

namespace fs = std::filesystem;

// Each test builds its tree of folders, links and modes with plain std::filesystem calls under a
// fresh temporary base, then asks the platform code to walk it.
class StoreFoldersTest : public ::testing::Test {
 protected:
  // If no folder could be made, the fatal assertion leaves SetUp and GoogleTest skips the test
  // body, so the tests may use root_ without checking it.
  void SetUp() override {
    std::string error;
    auto temp = platform::HeldFolder::MakeTemporary(fs::temp_directory_path(), error);
    ASSERT_TRUE(temp) << error;
    root_ = std::move(temp);
  }
  fs::path Root() const { return root_->Path(); }
  // Only the last folder gets the mode; parents made on the way keep the umask's. Setting it after
  // creation matters, because permissions() is not subject to the umask and P::all really becomes
  // 0777.
  void Make(const fs::path& relative, fs::perms mode = fs::perms::owner_all) {
    fs::create_directories(Root() / relative);
    fs::permissions(Root() / relative, mode);
  }
  // Only the contents go here; the base itself stays until root_ is destroyed with the fixture.
  // remove_all deletes a link, not what it leads to.
  void TearDown() override {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Root(), ec)) fs::remove_all(entry.path(), ec);
  }
  std::optional<platform::HeldFolder> root_;
};

TEST_F(StoreFoldersTest, BelowReachesOnlyRealFoldersInsideTheBase) {
  Make("app/.pki/nssdb");
  Make("elsewhere/nssdb");
  fs::create_symlink(Root() / "elsewhere", Root() / "linked");
  fs::create_directories(Root() / "app2");
  // Read from app2, this leads to elsewhere, which does hold an nssdb. The folder exists, so a
  // refusal can only come from the link.
  fs::create_symlink("../elsewhere", Root() / "app2" / ".pki");
  std::string error;
  auto held = root_->Below("app/.pki/nssdb", error);
  ASSERT_TRUE(held) << error;
  EXPECT_EQ(held->Path(), Root() / "app/.pki/nssdb");
  // "app/../elsewhere" would end inside the base and is refused all the same. "missing" has to
  // stay last, since the check after the loop reads the message it leaves in error.
  for (const char* refused : {"linked/nssdb", "app2/.pki/nssdb", "app/../elsewhere", "/tmp", "missing"}) {
    error.clear();
    EXPECT_FALSE(root_->Below(refused, error)) << refused;
    EXPECT_FALSE(error.empty()) << refused;
  }
  EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST_F(StoreFoldersTest, ASnapsCurrentLinkLeadsOnlyToASibling) {
  Make("snap/chromium/2841/.pki/nssdb");
  Make("outside");
  fs::create_symlink("2841", Root() / "snap/chromium/current");
  // From snap/chromium, two steps up is the root, so this reaches the existing folder outside.
  fs::create_symlink("../../outside", Root() / "snap/chromium/escape");
  // This names the same folder as "current" does, so its refusal shows that the form of the link
  // counts and not only where it ends.
  fs::create_symlink(Root() / "snap/chromium/2841", Root() / "snap/chromium/absolute");
  std::string error;
  auto snap = root_->Below("snap/chromium", error);
  ASSERT_TRUE(snap) << error;
  auto current = snap->BelowSiblingLink("current", error);
  ASSERT_TRUE(current) << error;
  EXPECT_TRUE(current->Below(".pki/nssdb", error)) << error;
  EXPECT_FALSE(snap->BelowSiblingLink("escape", error));
  EXPECT_FALSE(snap->BelowSiblingLink("absolute", error));
  EXPECT_TRUE(snap->BelowSiblingLink("2841", error)) << error;  // a plain folder is taken as it is
}

TEST_F(StoreFoldersTest, FilesAreLinkedOnlyWhenTheyAreRegularFilesOfTheUser) {
  Make("store");
  Make("work");
  std::ofstream(Root() / "store" / "cert9.db") << "db";
  std::ofstream(Root() / "outside.db") << "other";
  // The target is a regular file of the same user, so code that followed the link would wrongly
  // succeed in the checks below.
  fs::create_symlink(Root() / "outside.db", Root() / "store" / "key4.db");
  std::string error;
  auto store = root_->Below("store", error);
  auto work = root_->Below("work", error);
  ASSERT_TRUE(store && work) << error;
  using Entry = platform::HeldFolder::Entry;
  EXPECT_EQ(store->FileEntry("cert9.db"), Entry::OwnFile);
  EXPECT_EQ(store->FileEntry("key4.db"), Entry::Other);
  EXPECT_EQ(store->FileEntry("pkcs11.txt"), Entry::Missing);
  EXPECT_EQ(store->LinkFile("cert9.db", *work, "cert9.db"), 0);
  EXPECT_TRUE(store->SameFile("cert9.db", *work, "cert9.db"));
  EXPECT_NE(store->LinkFile("key4.db", *work, "key4.db"), 0);
  // symlink_status looks at the name itself, so a link carried over as a link would also count as
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Root() / "work" / "key4.db")));
  // An existing name is not replaced, even when it already is the same file.
  EXPECT_EQ(store->LinkFile("cert9.db", *work, "cert9.db"), EEXIST);
  std::string text;
  EXPECT_TRUE(store->ReadFile("cert9.db", text, 100));
  EXPECT_EQ(text, "db");
  EXPECT_FALSE(store->ReadFile("key4.db", text, 100));  // a link
  EXPECT_FALSE(store->ReadFile("cert9.db", text, 1));   // too large
}

TEST_F(StoreFoldersTest, ATemporaryFolderIsPrivateAndGoesWithItsFiles) {
  fs::path path;
  {
    std::string error;
    auto temp = platform::HeldFolder::MakeTemporary(Root(), error);
    ASSERT_TRUE(temp) << error;
    // The path is copied out because temp is destroyed at the end of the block, and the last check
    // needs it after that.
    path = temp->Path();
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
    EXPECT_EQ(temp->WriteNewFile("ca.pem", "x"), 0);
    EXPECT_EQ(temp->WriteNewFile("ca.pem", "y"), EEXIST);
    EXPECT_EQ(fs::status(path / "ca.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(StoreFoldersTest, FoldersAboveMustBeChangeableByTheUserOrRootAlone) {
  using P = fs::perms;
  Make("private/deeper");
  Make("open", P::all);
  // In a sticky folder others may add entries but not rename or remove those of another owner,
  // which is why this one is accepted although all may write to it.
  Make("sticky", P::all | P::sticky_bit);
  Make("readable", P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);
  Make("open-home", P::all);
  // The open-home folder already exists and keeps its 0777; only home below it becomes 0700.
  Make("open-home/home");
  fs::create_symlink(Root() / "open", Root() / "to-open");
  const struct {
    const char* folder;
    const char* home;  // relative to the root, or none
    // Null means the folder is accepted; otherwise this is the folder the message must blame.
    const char* refusedFor;
  } cases[] = {
      {"private/deeper/identity", nullptr, nullptr},
      {"private/deeper/missing/identity", nullptr, nullptr},  // missing folders are made, 0700
      {"open/identity", nullptr, "open"},
      {"open/missing/deeper/identity", nullptr, "open"},
      {"sticky/identity", nullptr, nullptr},
      {"readable/identity", nullptr, nullptr},
      {"to-open/identity", nullptr, "open"},                   // through a link: where it leads counts
      {"open-home/home/identity", "open-home/home", nullptr},  // above the user's home is not the kit's matter
      {"open-home/home/identity", nullptr, "open-home"},
  };
  for (const auto& c : cases) {
    std::optional<fs::path> home;
    if (c.home) home = Root() / c.home;
    std::string problem = platform::FoldersAboveProblem(Root() / c.folder, home);
    if (!c.refusedFor) {
      EXPECT_EQ(problem, "") << c.folder;
      continue;
    }
    // The message has to name the folder at fault, not the one asked about: for
    // open/missing/deeper/identity that is open, and for to-open/identity it is the link's target.
    EXPECT_NE(problem.find((Root() / c.refusedFor).string() + " may be changed by other users"), std::string::npos)
        << c.folder << ": " << problem;
  }
}

}  // namespace
