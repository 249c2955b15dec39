// The transaction and file commands through the dispatcher: names, counts,
// flags, and the answers Internet Explorer gets (exact templates).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "card/card_access.h"
#include "crypto/text_codecs.h"
#include "dispatch/command_table.h"
#include "dispatch/dispatcher.h"
#include "flow_fixture.h"
#include "server/http_parser.h"

namespace zk {
namespace {

using namespace transactions::testing;

// The user agent decides the form of the answer: the same refusal reaches Chrome as a bare code
// and Internet Explorer as a JSON object.
constexpr char kChrome[] = "Mozilla/5.0 AppleWebKit/537.36 Chrome/120.0 Safari/537.36";
constexpr char kIE[] = "Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko";
// The host has to end in the originSuffix that the fixture's constructor sets.
constexpr char kPage[] = "https://www.zyn-demo.localhost/p";

// Narrows each unit to one char, which is correct only for ASCII; it is used here on digits, hex
// and Base64 text.
std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Sends commands as raw HTTP text through the parser and the dispatcher, with a scripted card and
// scripted dialogs behind them. The agent state lasts for the whole test, so a later command can
// be checked against what an earlier one left.
class TransactionCommandsTest : public ::testing::Test {
 protected:
  TransactionCommandsTest() : card(fake, "99800000", [](int) {}) {
    settings.originSuffix = ".zyn-demo.localhost";
    services.transactionDialogs = &dialogs;
  }
  void TearDown() override { fake.ExpectDone(); }

  // args: a3, a4, ... (already percent-encoded where needed).
  std::string Cmd(const std::string& name, const std::vector<std::string>& args, const char* ua = kChrome) {
    std::string query = std::string("a0=") + kPage + "&a1=mth&a2=" + name;
    // The first argument becomes a3, because a0 to a2 hold the page, the command type and the
    // command name.
    for (size_t i = 0; i < args.size(); ++i) query += "&a" + std::to_string(i + 3) + "=" + args[i];
    text = "GET /ZynKolvar?" + query + " HTTP/1.1\r\nUser-Agent: " + ua +
           "\r\nOrigin: https://www.zyn-demo.localhost\r\n\r\n";
    // The head is parsed first, since ParseQuery works on what that step put into the record.
    RequestRecord record;
    ParseRequestHead(record, text);
    ParseQuery(record);
    dispatcher.DispatchRequest(record, body);
    return body;
  }

  // AccountTransferSndEx3 a3..a14: reader, a4, a5, a6, a7, a8, a9, serial, check, hash, key, time.
  std::vector<std::string> TransferSnd(const std::string& check = "1") {
    // Twelve values, a3 to a14, with the check flag at a11. Spaces are sent as %20 because a plain
    // space would end the request target.
    return {"Generic%20Smart%20Card%20Reader%2000%2000",
            "0100",
            "99800000",
            "00700000",
            "20261220235959",
            "0123456789012345",
            "5432109876543210",
            Utf8(kSerial),
            check,
            Utf8(session.hashText),
            Utf8(session.keyText),
            "20261221001500"};
  }

  // Members are built in declaration order, so the fake has to precede the card, the session its
  // use in services, and state and services the dispatcher.
  card::testing::ScriptedPcsc fake;
  card::CardAccess card;
  SessionFixture session;
  FakeDialogs dialogs;
  AgentSettings settings;
  AgentState state;
  AgentServices services{.settings = settings,
                         .card = card,
                         .crypto = *session.crypto,
                         .isBrowserRunning = [](const OwnerBrowser&) { return false; },
                         .prepareDialogHosting = [this](DialogHosting kind, AgentSession&, std::string_view,
                                                        int) { hosting.push_back(static_cast<int>(kind)); }};
  Dispatcher dispatcher{state, services};
  // Declared after the services whose callback fills it. That works because the callback captures
  // only this and runs when a command is dispatched, long after construction.
  std::vector<int> hosting;
  std::string text, body;
};

// Lookup ignores case. Some entries match as a prefix, so FileTransferNow finds FileTransfer,
// while WriteRecordWithSNUMTACProc needs the whole name and a trailing X finds nothing.
TEST_F(TransactionCommandsTest, NamesInTestOrder) {
  struct Case {
    std::string_view a2, name;
  } cases[] = {
      {"accounttransfersndex3", "AccountTransferSndEx3"},
      {"AccountInquiryEx2Plus", "AccountInquiryEx2"},
      {"AccountPaymentSndEx3", "AccountPaymentSndEx3"},
      {"WriteRecordWithSNUMTACProc", "WriteRecordWithSNUMTACProc"},
      {"writerecordwithsnumtacsndproc", "WriteRecordWithSNUMTACSndProc"},
      {"WriteRecordWithSNUMTACProcX", ""},
      {"FileTransferNow", "FileTransfer"},
  };
  for (const auto& c : cases) {
    const CommandEntry* entry = FindCommand(MthCommands(), c.a2);
    // A failed lookup returns null, which the table of cases writes as an empty name.
    EXPECT_EQ(entry ? entry->name : "", c.name) << c.a2;
  }
}

TEST_F(TransactionCommandsTest, RefusedBeforeTheCard) {
  // With a0 to a2 the 15 values make 18 arguments.
  std::vector<std::string> eighteen(15, "x");  // a3..a17: one short of AccountTransferEx3's 19
  EXPECT_EQ(Cmd("AccountTransferEx3", eighteen, kIE), "{ \"rtnCode\":4097 }");
  EXPECT_EQ(Cmd("AccountTransferEx3", eighteen, kChrome), "4097");
  // The check flag "2" is the only difference from the request that succeeds in the next test, so
  // it alone causes this refusal.
  EXPECT_EQ(Cmd("AccountTransferSndEx3", TransferSnd("2"), kIE), "{ \"rtnCode\":4097 }");
  EXPECT_EQ(Cmd("AccountTransferSndEx3", TransferSnd("2"), kChrome), "4097");
  // Ex2 never answers JSON.
  EXPECT_EQ(Cmd("AccountInquiryEx2", {"x"}, kIE), "4097");
  // The refusals come before any dialog hosting is prepared, not merely before the card is used.
  EXPECT_TRUE(hosting.empty());
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(TransactionCommandsTest, TransactionAnswerForInternetExplorer) {
  fake.Expect("Establish").Handle(1);
  fake.Expect("List 1").Names({kReaderName});
  fake.Expect(std::string("Connect 1 ") + kReaderName + " excl").Handle(7).Protocol(platform::pcsc::kProtocolT1);
  fake.Expect("Status 7").Answer("3B00");
  fake.Expect(kSelectApp).Answer("9000");
  fake.Expect(kSelectApp).Answer("9000");
  fake.Expect(kReadSerial).Answer(kSerialAnswer);
  // The length byte 50 is hexadecimal for 80: the fields take 4 + 14 + 8 + 8 + 14 + 16 + 16
  // characters. Their order is not that of the query: a4, a7, a5, a6, a14, a8, a9.
  fake.Expect("Transmit 7 T1 00E2108050" +
              HexOf("0100"
                    "20261220235959"
                    "99800000"
                    "00700000"
                    "20261221001500"
                    "0123456789012345"
                    "5432109876543210") +
              "00 cap=256")
      .Answer(kWriteAnswer);
  // The records are read only after the write has been answered; they supply the issuer, remark
  // and account of the answer below.
  fake.Expect(kSelect1001).Answer("9000");
  fake.Expect(kReadRun).Answer(std::string(kRecord1) + kRecord2 + kRecord3 + "9000");
  fake.Expect(kDisconnect);

  // Spacing is compared exactly, including the double spaces. Issuer and account are the record
  // bytes read as text, 30 31 32 giving "012", while the remark stays in hex. The time is a14
  // handed back.
  EXPECT_EQ(Cmd("AccountTransferSndEx3", TransferSnd(), kIE),
            "{ \"rtnCode\":0, \"respSNUM\":\"00000042\", \"respTAC\":\"1122334455667788\",  "
            "\"respTime\":\"20261221001500\",  \"issuer\":\"99800000\" ,  "
            "\"remark\":\"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D\",  "
            "\"account\":\"0123456789012345\", \"clearInfo\":\"\", \"encInfo\":\"\"}");
  EXPECT_EQ(hosting, std::vector<int>{0});
  // respData holds the TAC enciphered under the session key.
  std::string enc;
  ASSERT_EQ(state.store.GetRespData(enc), 0);
  std::vector<uint8_t> cipher;
  crypto::Hex_Decode(enc, cipher);
  EXPECT_EQ(crypto::test::ToHex(crypto::test::OsslTdeaCbc(session.key, cipher, false)), "1122334455667788");
}

TEST_F(TransactionCommandsTest, FileAnswerForInternetExplorer) {
#ifdef _WIN32
  // Windows allows no double quote in a file name; its path's backslashes
  // are what the answer changes there.
  std::filesystem::path file = std::filesystem::temp_directory_path() / "zk-tx-commands q.txt";
#else
  std::filesystem::path file = std::filesystem::temp_directory_path() / "zk-tx-commands \"q\".txt";
#endif
  std::ofstream(file) << "hello";
  dialogs.file = Utf8ToUtf16(file.string());
  Cmd("FileTransfer", {Utf8(session.hashText), Utf8(session.keyText)}, kIE);
  std::filesystem::remove(file);
  EXPECT_EQ(hosting, std::vector<int>{2});
  std::string name = file.string();
  std::string quoted;
  // Every backslash of the name becomes a slash (a Windows path's), a double quote is escaped.
  for (char c : name) quoted += c == '"' ? std::string("\\\"") : std::string(1, c == '\\' ? '/' : c);
  const std::string head = "{ \"rtnCode\": 0, \"clearFileLength\": 5, \"clearFileName\":\"" + quoted +
                           "\",  \"encFileName\":\"" + Utf8(state.results.encFileName) + "\",  \"rspData\":\"";
  ASSERT_EQ(body.substr(0, head.size()), head);
  std::string content = body.substr(head.size(), body.size() - head.size() - 2);
  EXPECT_EQ(body.substr(body.size() - 2), "\"}");
  std::vector<uint8_t> cipher;
  crypto::Base64_DecodeWide(Utf8ToUtf16(content), cipher);
  EXPECT_EQ(crypto::test::OsslTdeaCbc(session.key, cipher, false), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));

  // Cancelled: the error template; Chrome gets the code.
  dialogs.file.reset();
  EXPECT_EQ(Cmd("FileTransfer", {Utf8(session.hashText), Utf8(session.keyText)}, kIE), "{ \"rtnCode\":-1 }");
  EXPECT_EQ(Cmd("FileTransfer", {Utf8(session.hashText), Utf8(session.keyText)}, kChrome), "-1");
  EXPECT_EQ(state.results.clearFileLength, 5);
}

// A chosen file's name longer than the answer's 511 bytes, in characters of
// three bytes: the answer carries the name up to the last character that fits
// whole, and stays one valid object.
TEST_F(TransactionCommandsTest, FileAnswerCutsALongNameBetweenCharacters) {
#ifdef _WIN32
  GTEST_SKIP() << "a name of over 511 bytes in folders of at most 255 bytes each passes MAX_PATH there";
#endif
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "zk-tx-commands-long";
  std::filesystem::path file = root;
  for (int i = 0; i < 3; ++i) file /= Utf16ToUtf8(std::u16string(70, u'\u6A94'));  // 210 bytes a level
  std::filesystem::create_directories(file);
  file /= "a.txt";
  std::ofstream(file) << "hello";
  dialogs.file = Utf8ToUtf16(file.string());
  Cmd("FileTransfer", {Utf8(session.hashText), Utf8(session.keyText)}, kIE);
  std::filesystem::remove_all(root);

  const std::string whole = file.string();
  ASSERT_GT(whole.size(), 511u);
  std::string expected = whole.substr(0, 511);
  while ((static_cast<unsigned char>(whole[expected.size()]) & 0xC0) == 0x80) expected.pop_back();
  ASSERT_LT(expected.size(), 511u);  // the limit falls inside a character
  const std::string head = "{ \"rtnCode\": 0, \"clearFileLength\": 5, \"clearFileName\":\"" + expected + "\",  ";
  EXPECT_EQ(body.substr(0, head.size()), head);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(body)), body);  // valid UTF-8 throughout
}

}  // namespace
}  // namespace zk
