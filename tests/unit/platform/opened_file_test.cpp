// Reading through an opened file: its kind and size are those of the file
// that was opened, and a read takes no more than asked, so a file swapped
// for (or grown into) a huge sparse one after the open cannot make the
// reader allocate or read more than its limit and one byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

constexpr uint64_t kHuge = uint64_t{64} << 30;  // sparse: takes no disk space
constexpr size_t kLimit = size_t{640} * 1024;

class OpenedFileTest : public ::testing::Test {
 protected:
  OpenedFileTest() {
    dir = std::filesystem::temp_directory_path() /
          ("zk-opened-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  ~OpenedFileTest() override { std::filesystem::remove_all(dir); }

  std::filesystem::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }

  std::filesystem::path dir;
};

TEST_F(OpenedFileTest, APathSwappedForAHugeSparseFileAfterTheOpenChangesNothing) {
  const auto path = Write("statement.txt", "ten bytes.");
  OpenedFile file(path);
  ASSERT_TRUE(file.valid());
  Write("huge.bin", "");
  std::filesystem::resize_file(dir / "huge.bin", kHuge);
  std::filesystem::rename(dir / "huge.bin", path);

  EXPECT_EQ(file.Status().kind, FileKind::Regular);
  EXPECT_EQ(file.Status().size, 10u);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(file.ReadUpTo(kLimit + 1, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ten bytes.");
  EXPECT_EQ(OpenedFile(path).Status().size, kHuge);  // what the path names now
}

TEST_F(OpenedFileTest, AFileGrownIntoAHugeSparseOneIsReadOnlyUpToWhatWasAsked) {
  const auto path = Write("statement.txt", "ten bytes.");
  OpenedFile file(path);
  ASSERT_EQ(file.Status().size, 10u);
  std::filesystem::resize_file(path, kHuge);  // the same file, grown after the check

  std::vector<uint8_t> bytes;
  bytes.reserve(10);
  ASSERT_TRUE(file.ReadUpTo(kLimit + 1, bytes));
  EXPECT_EQ(bytes.size(), kLimit + 1);
  EXPECT_LE(bytes.capacity(), 2 * (kLimit + 1));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), "ten bytes.");
  EXPECT_EQ(file.Status().size, kHuge);
}

TEST_F(OpenedFileTest, WhatIsNotARegularFileIsToldWithoutBlocking) {
  const auto fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  OpenedFile pipe(fifo);  // a FIFO without a writer: the open does not wait for one
  ASSERT_TRUE(pipe.valid());
  EXPECT_EQ(pipe.Status().kind, FileKind::Other);
  EXPECT_EQ(OpenedFile(dir).Status().kind, FileKind::Other);

  OpenedFile missing(dir / "nothing");
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(missing.openError(), ENOENT);
  EXPECT_EQ(missing.Status().kind, FileKind::Missing);
}

}  // namespace
}  // namespace platform
