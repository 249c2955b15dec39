/*
 * Runs the platform file functions against real files in a scratch folder: creating, reading,
 * appending, measuring, deleting and finding by name. Failures of creating and deleting come back
 * as errno values, with 0 for success, while reading has its own result type. One test reads the
 * security descriptor back from Windows to see what an owner-only file really carries.
 */
#include "platform/files.h"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "security.h"
#include "test_support.h"
#include "wide_text.h"

// platform::DeleteFile, not the Win32 macro.
#undef DeleteFile

namespace {

using zk::test::ScratchFolder;

// Takes the length from the view, so zero bytes inside the text are kept.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// UTF-8 names reach the wide functions as the same names.
TEST(Files, Utf8PathsNameTheSameFile) {
  ScratchFolder scratch;
  // The escapes are UTF-8: e8 87 ba is U+81FA, e5 8c 97 is U+5317 and c3 a4 is U+00E4, the three
  // characters expected in the wide name below.
  std::filesystem::path file = scratch.path() / platform::win::Widen("\xe8\x87\xba\xe5\x8c\x97-\xc3\xa4.txt");
  EXPECT_EQ(file.filename().native(), L"\u81fa\u5317-\u00e4.txt");
  // A path made from UTF-8 reaches Windows right only from a u8string (the
  // mingw library reads a narrow std::string byte by byte).
  EXPECT_EQ(std::filesystem::path(std::u8string(u8"\u00e4")).native(), L"\u00e4");
  ASSERT_EQ(platform::CreateNewFile(file, "x", true), 0);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(platform::FileSize(file), 1);
}

// Bytes go in and out unchanged: no text mode, no end-of-file character.
TEST(Files, ReadAndWriteInBinary) {
  ScratchFolder scratch;
  auto file = scratch.path() / "bin";
  // The explicit length of 8 keeps the zero byte and the z after it; without it the string would
  // end after six bytes. Text mode would alter the line ends and could stop at 0x1a.
  const std::string bytes("a\r\nb\n\x1a\0z", 8);
  ASSERT_EQ(platform::CreateNewFile(file, bytes, false), 0);
  std::vector<uint8_t> read;
  ASSERT_EQ(platform::ReadFile(file, read), platform::ReadResult::Ok);
  EXPECT_EQ(read, Bytes(bytes));
  EXPECT_EQ(platform::AppendToFile(file, "\r\nmore"), 0);
  // The vector still holds the first 8 bytes here. The expected result is 14 bytes, not 22, so
  // ReadFile must replace the contents rather than add to them.
  ASSERT_EQ(platform::ReadFile(file, read), platform::ReadResult::Ok);
  EXPECT_EQ(read, Bytes(bytes + "\r\nmore"));
}

TEST(Files, ReportMissingFilesAndErrorNumbers) {
  ScratchFolder scratch;
  std::vector<uint8_t> read;
  EXPECT_EQ(platform::ReadFile(scratch.path() / "none", read), platform::ReadResult::Missing);
  EXPECT_EQ(platform::FileSize(scratch.path() / "none"), -1);
  // A folder has no file size either and gives the same -1 as a missing name.
  EXPECT_EQ(platform::FileSize(scratch.path()), -1);
  EXPECT_EQ(platform::DeleteFile(scratch.path() / "none"), ENOENT);
  ASSERT_EQ(platform::CreateNewFile(scratch.path() / "once", "1", false), 0);
  // Creating never opens or overwrites an existing file: the second call must fail with EEXIST.
  EXPECT_EQ(platform::CreateNewFile(scratch.path() / "once", "2", false), EEXIST);
  EXPECT_EQ(platform::DeleteFile(scratch.path() / "once"), 0);
}

// An owner-only file carries a protected list that lets nobody else in.
TEST(Files, OwnerOnlyFileHasAPrivateAccessList) {
  ScratchFolder scratch;
  auto file = scratch.path() / "secret";
  ASSERT_EQ(platform::CreateNewFile(file, "k", true), 0);
  // Both owner and dacl will point into the descriptor sd, so they are valid only until the single
  // LocalFree at the end.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &owner, nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  // A null list would mean access for everyone, so it has to be ruled out first.
  ASSERT_NE(dacl, nullptr);
  auto others = platform::win::OthersAccessOf(dacl, owner);
  EXPECT_FALSE(others.read);
  EXPECT_FALSE(others.write);
  EXPECT_TRUE(platform::win::SameSid(owner, platform::win::AsSid(platform::win::CurrentUser())));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  if (!zk::test::UnderWine()) {  // Wine does not report it
    // The protected flag keeps entries of the parent folder from being inherited into this list.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
  }
  LocalFree(sd);
}

TEST(OpenedFile, TellsFilesFromFoldersAndReadsUpToTheLimit) {
  ScratchFolder scratch;
  // The kind is what tells a folder apart here, through Status rather than through an open error.
  platform::OpenedFile folder(scratch.path());
  EXPECT_EQ(folder.Status().kind, platform::FileKind::Other);
  platform::OpenedFile missing(scratch.path() / "none");
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(missing.openError(), ENOENT);
  ASSERT_EQ(platform::CreateNewFile(scratch.path() / "f", "0123456789", false), 0);
  platform::OpenedFile file(scratch.path() / "f");
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(file.Status().kind, platform::FileKind::Regular);
  EXPECT_EQ(file.Status().size, 10u);
  std::vector<uint8_t> out;
  ASSERT_TRUE(file.ReadUpTo(4, out));
  EXPECT_EQ(out, Bytes("0123"));
  // The second read returns all ten bytes, not the six after "0123": each call starts at the
  // beginning and replaces out. A limit beyond the end is no error.
  ASSERT_TRUE(file.ReadUpTo(100, out));
  EXPECT_EQ(out, Bytes("0123456789"));
}

TEST(FindFileNoCase, FindsTheFileWhateverTheCase) {
  ScratchFolder scratch;
  ASSERT_EQ(platform::CreateNewFile(scratch.path() / "ZYNKolvarMonitor.exe", "x", false), 0);
  auto found = platform::FindFileNoCase(scratch.path(), "zynkolvarmonitor.EXE");
  ASSERT_TRUE(found);
  // Compares the files themselves, not the spelling, so either case in the returned path passes.
  EXPECT_TRUE(std::filesystem::equivalent(*found, scratch.path() / "ZYNKolvarMonitor.exe"));
  // Only case is forgiven: the name without its extension finds nothing.
  EXPECT_FALSE(platform::FindFileNoCase(scratch.path(), "ZYNKolvarMonitor"));
}

}  // namespace
