// FileTransfer over real files in a temporary folder: the size limit, the
// path rules, what Cancel keeps, and the enciphered content and name.
#include "transactions/file_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/message_box.h"
#include "base/return_codes.h"
#include "base/text.h"
#include "crypto/text_codecs.h"
#include "flow_fixture.h"
#include "platform/path_text.h"

namespace zk::transactions {
namespace {

using namespace testing;

// Stands in for the real message boxes and keeps each text, so tests can check what the user would
// be told, or that nothing was shown.
class RecordingBoxes final : public MessageBoxes {
 public:
  void ShowMessage(const std::u16string& text) override { shown.push_back(text); }
  std::vector<std::u16string> shown;
};

// Gives each test its own folder, scripted dialogs, a session with a key, and output variables
// that already hold values. SetMessageBoxes stores a pointer to the boxes member, so it has to be
// withdrawn before the fixture is gone.
class FileTransferTest : public ::testing::Test {
 protected:
  FileTransferTest() {
    dir = std::filesystem::temp_directory_path() /
          ("zk-file-transfer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    SetMessageBoxes(&boxes);
  }
  // Members are destroyed after this body, so boxes still exists when the pointer to it is
  // cleared.
  ~FileTransferTest() override {
    SetMessageBoxes(nullptr);
    std::filesystem::remove_all(dir);
  }

  // Creates the file and any folder named in front of it, and returns the path in the UTF-16 form
  // that a file dialog would give.
  std::u16string MakeFile(const std::string& name, size_t size) {
    std::filesystem::path path = dir / platform::PathFromUtf8(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    // Byte i is i * 7 modulo 256, for example 7 at index 1 and 3 at index 37 (259 - 256), so lost
    // or shifted bytes show up.
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
    return Utf8ToUtf16(path.string());
  }

  // Scripts the dialog's answer, where nullopt means Cancel, and runs the transfer. The outputs
  // are fixture members that are not reset, so a second Run starts from what the first one left.
  int32_t Run(std::optional<std::u16string> choice) {
    dialogs.file = std::move(choice);
    return FileTransfer(*session.crypto, log, dialogs, &session.hashText, &session.keyText,
                        {clearFileName, encFileName, clearFileLength}, encContent);
  }

  // Undoes the Base64 text and then the encryption with the session key, so results can be
  // compared with the clear bytes.
  std::vector<uint8_t> Decipher(const std::u16string& base64) {
    std::vector<uint8_t> cipher;
    crypto::Base64_DecodeWide(base64, cipher);
    return crypto::test::OsslTdeaCbc(session.key, cipher, false);
  }

  std::filesystem::path dir;
  RecordingBoxes boxes;
  SessionFixture session;
  CDataProcess log;
  FakeDialogs dialogs;
  // Recognisable starting values: an output that still holds them was not written.
  std::u16string clearFileName = u"before", encFileName = u"before-enc", encContent;
  int32_t clearFileLength = 77;
};

TEST_F(FileTransferTest, FileAtTheLimitIsEncipheredWithItsName) {
  // The limit itself is allowed; one byte more is refused in RefusalsKeepThePreviousOutputs.
  std::u16string path = MakeFile("statement.pdf", kMaxTransferFileBytes);
  ASSERT_EQ(Run(path), 0);
  EXPECT_EQ(clearFileLength, 655360);
  EXPECT_EQ(clearFileName, path);
  std::vector<uint8_t> content = Decipher(encContent);
  ASSERT_EQ(content.size(), kMaxTransferFileBytes);
  EXPECT_EQ(content[1], 7);
  std::vector<uint8_t> name = Decipher(encFileName);
  std::u16string decoded;
  // The name is enciphered as UTF-16 with the low byte first, so bytes 0x73 0x00 give "s".
  for (size_t i = 0; i + 1 < name.size(); i += 2) decoded.push_back(static_cast<char16_t>(name[i] | name[i + 1] << 8));
  EXPECT_EQ(decoded, path);
  // The wait cursor has to be switched on once and off again.
  EXPECT_EQ(dialogs.cursor, (std::vector<bool>{true, false}));
  EXPECT_TRUE(boxes.shown.empty());
}

// Customers name their files in Chinese: the chosen name reaches the file
// system as it was chosen (on Windows not through the ANSI code page).
TEST_F(FileTransferTest, ANameOutsideAsciiIsReadAndAnsweredAsChosen) {
  const std::u16string path = MakeFile("帳單 2024年.txt", 10);
  ASSERT_NE(path.find(u"帳單 2024年.txt"), std::u16string::npos);
  ASSERT_EQ(Run(path), 0);
  EXPECT_EQ(clearFileLength, 10);
  EXPECT_EQ(clearFileName, path);
  const std::vector<uint8_t> content = Decipher(encContent);
  // Triple DES works on blocks of 8 bytes, so 10 bytes of content take at least 16 when
  // enciphered. Only the lower bound is checked, followed by the last real byte, 9 * 7 = 63.
  ASSERT_GE(content.size(), 10u);
  EXPECT_EQ(content[9], static_cast<uint8_t>(9 * 7));
}

TEST_F(FileTransferTest, RefusalsKeepThePreviousOutputs) {
  const std::u16string tooLarge = MakeFile("big.bin", kMaxTransferFileBytes + 1);
  // A sparse file of 64 GiB: refused on its size, never allocated or read.
  const std::u16string huge = MakeFile("huge.bin", 0);
#ifdef _WIN32
  // Wine refused to lengthen a file to 64 GiB (file too large); past 32 bits is huge enough there.
  std::filesystem::resize_file(dir / "huge.bin", (uint64_t{4} << 30) + 1);
#else
  std::filesystem::resize_file(dir / "huge.bin", uint64_t{64} << 30);
#endif
  const std::u16string dotFolder = MakeFile("folder.\\x.txt", 10);  // a folder name ending in a dot, Windows form
  // No x.txt was made for this path or the next one. The expected code is still kFileCancelled,
  // because the path rules decide before it matters whether the file exists.
  const std::u16string dotSlash = Utf8ToUtf16((dir / "." / "x.txt").string());
  const std::u16string upward = Utf8ToUtf16((dir / ".." / "x.txt").string());
  struct Case {
    const char* name;
    std::optional<std::u16string> choice;
    int32_t code;
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, kFileCancelled},     {"over 655360 bytes", tooLarge, rc::kFileTooLarge},
      {"a huge sparse file", huge, rc::kFileTooLarge}, {".\\ in the path", dotFolder, kFileCancelled},
      {"./ in the path", dotSlash, kFileCancelled},    {"../ in the path", upward, kFileCancelled},
      {"path of 2", u"/a", kFileNameTooShort},
  };
  // All cases share one fixture, so the checks after each Run also cover the cases before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.choice), c.code);
    EXPECT_EQ(clearFileName, u"before");
    EXPECT_EQ(encFileName, u"before-enc");
    EXPECT_EQ(clearFileLength, 77);
    EXPECT_TRUE(encContent.empty());
  }
  // None of these refusals may show a message, unlike the unreadable file in the next test.
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(FileTransferTest, EmptyAndSpecialFiles) {
  EXPECT_EQ(Run(MakeFile("empty.txt", 0)), 0x1003);
  // An empty file is refused after its length has been stored: the 77 becomes 0 while the name
  // stays as it was.
  EXPECT_EQ(clearFileLength, 0);
  EXPECT_EQ(clearFileName, u"before");

#ifndef _WIN32
  // A FIFO would block the request thread in open(); it is refused unread.
  std::filesystem::path fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::u16string fifoName = Utf8ToUtf16(fifo.string());
  EXPECT_EQ(Run(fifoName), rc::kFileUnreadable);
  // Exactly one message is expected, naming the chosen path; the empty file before it showed none.
  EXPECT_EQ(boxes.shown, std::vector<std::u16string>{u"檔案" + fifoName + u" 無法開啟"});
#endif
  EXPECT_EQ(Run(Utf8ToUtf16(dir.string())), rc::kFileUnreadable);  // a folder
}

TEST(PathRulesTest, RefusedAnywhere) {
  // The refused sequence is a dot directly before a slash or backslash, on every platform. It
  // catches "." and ".." as folders and also a folder name that ends in a dot, as in "C:\a.\b".
  for (std::u16string_view path : {u"C:\\a\\..\\b", u"/a/../b", u"/a/./b", u"C:\\a.\\b", u"./b", u"..\\x"})
    EXPECT_TRUE(PathRefused(path)) << Utf16ToUtf8(path);
  // Dots inside a name, at its start, or at the very end of the path with no separator after them
  // are accepted.
  for (std::u16string_view path : {u"/home/user/report.v2.pdf", u"C:\\Users\\a\\b.txt", u"/a/.hidden", u"/a/b."})
    EXPECT_FALSE(PathRefused(path)) << Utf16ToUtf8(path);
}

}  // namespace
}  // namespace zk::transactions
