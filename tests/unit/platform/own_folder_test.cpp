// A folder of the user's own opened for the tray's and the agent's files: a
// folder an earlier program made under a umask of 002 (open to the group) is
// tightened and used; one that others may change, or that another user
// owns, is refused and left as it was.
#include "platform/own_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class OwnFolderTest : public ::testing::Test {
 protected:
  OwnFolderTest() {
    dir_ = fs::temp_directory_path() / ("zk-own-folder-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
    oldMask_ = umask(002);  // as on distributions with a private group per user
  }
  ~OwnFolderTest() override {
    umask(oldMask_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  mode_t oldMask_ = 0;
};

TEST_F(OwnFolderTest, AGroupOpenFolderOfOursIsTightenedAndWhatOthersMayChangeIsRefused) {
  struct Case {
    const char* name;
    FolderSharing sharing;
    int mode;  // -1: no folder yet
    bool theirs;
    bool opened;
    int modeAfter;
    bool notice;
  } cases[] = {
      {"missing", FolderSharing::ReadOnly, -1, false, true, 0700, false},
      {"missing-private", FolderSharing::None, -1, false, true, 0700, false},
      {"readable", FolderSharing::ReadOnly, 0755, false, true, 0755, false},
      {"umask-002", FolderSharing::ReadOnly, 0775, false, true, 0755, true},
      {"group-only", FolderSharing::ReadOnly, 0770, false, true, 0750, true},
      {"group-private", FolderSharing::None, 0770, false, true, 0700, true},
      {"others-write", FolderSharing::ReadOnly, 0777, false, false, 0777, false},
      {"others-write-only", FolderSharing::ReadOnly, 0703, false, false, 0703, false},
      {"others-read-private", FolderSharing::None, 0775, false, false, 0775, false},
      {"another-users", FolderSharing::ReadOnly, 0775, true, false, 0775, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.theirs && geteuid() != 0) continue;  // only root can give a folder away
    const fs::path folder = dir_ / c.name;
    if (c.mode >= 0) {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(chmod(folder.c_str(), static_cast<mode_t>(c.mode)), 0);
      if (c.theirs) {
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
      }
    }
    std::string notice = "stale", error;
    auto opened = OwnFolder::OpenTightened(folder, c.sharing, notice, error);
    EXPECT_EQ(opened.has_value(), c.opened) << error;
    EXPECT_EQ(ModeOf(folder), static_cast<mode_t>(c.modeAfter));
    EXPECT_EQ(!notice.empty(), c.notice) << notice;
    if (c.notice) {
      EXPECT_NE(notice.find(folder.string()), std::string::npos) << notice;
    }
    if (!c.opened) {
      EXPECT_NE(error.find(folder.string()), std::string::npos) << error;
    }
    if (opened) {
      EXPECT_EQ(opened->WriteFile("state.ini", "x\n", 0600), 0);
      EXPECT_EQ(ModeOf(folder / "state.ini"), 0600u);
    }
  }
}

// A link is never followed, and what it names keeps its mode.
TEST_F(OwnFolderTest, ALinkToAGroupOpenFolderIsRefusedAndItsTargetLeftAlone) {
  ASSERT_EQ(mkdir((dir_ / "real").c_str(), 0775), 0);
  ASSERT_EQ(chmod((dir_ / "real").c_str(), 0775), 0);
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  std::string notice, error;
  EXPECT_FALSE(OwnFolder::OpenTightened(dir_ / "link", FolderSharing::ReadOnly, notice, error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_TRUE(notice.empty());
  EXPECT_EQ(ModeOf(dir_ / "real"), 0775u);
}

}  // namespace
}  // namespace platform
