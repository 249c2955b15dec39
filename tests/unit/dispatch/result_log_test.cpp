// What the log writes for getters whose answers are account numbers,
// card-holder data or deciphered data: "success", never the value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "card/card_access.h"
#include "crypto/crypto_context.h"
#include "dispatch/dispatcher.h"
#include "platform/folders.h"
#include "scripted_pcsc.h"
#include "server/http_parser.h"

namespace zk {
namespace {

// Runs getters against a real log in a folder of its own and then searches what was written. gtest
// builds a new fixture for each test, so state and response store start fresh.
class ResultLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.originSuffix = ".zyn-demo.localhost";
    // The test's name is part of the path, so the two tests do not share a folder.
    dir = std::filesystem::temp_directory_path() /
          ("zk-result-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an interrupted run may have left, since old log files would be searched as
    // well.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Written before the first request, as the log's content depends on this setting. The
    // temporary stream closes at the end of the statement, so the file is complete by then.
    std::ofstream(dir / "loginfo.ini") << R"({"Debug":"Yes"})";
    platform::SetFolderOverrides({dir, std::nullopt, std::nullopt});
  }
  void TearDown() override {
    // The override is withdrawn before the folder is deleted, so later tests are not directed to a
    // path that has gone.
    platform::SetFolderOverrides({});
    std::filesystem::remove_all(dir);
  }

  // Takes the full route through parser and dispatcher, because part of the log text comes from
  // there and not from the getter.
  std::string Get(const std::string& name) {
    text = "GET /ZynKolvar?a0=https://www.zyn-demo.localhost/p&a1=get&a2=" + name +
           " HTTP/1.1\r\nUser-Agent: Chrome/120.0\r\nOrigin: https://www.zyn-demo.localhost\r\n\r\n";
    RequestRecord record;
    ParseRequestHead(record, text);
    ParseQuery(record);
    dispatcher.DispatchRequest(record, body);
    return body;
  }
  std::string LogText() {
    std::string all;
    // Joins the files whose names begin with QOLN, which leaves out loginfo.ini. Directory order
    // is unspecified, so callers may search the text but not rely on its sequence.
    for (auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind("QOLN", 0) == 0) {
        // A new stream for each file: copying an empty file sets its fail bit, which would block
        // later output on a shared one.
        std::ostringstream s;
        s << std::ifstream(e.path()).rdbuf();
        all += s.str();
      }
    return all;
  }

  std::filesystem::path dir;
  AgentSettings settings;
  card::testing::ScriptedPcsc pcsc;
  card::CardAccess card{pcsc, "", [](int) {}};
  crypto::CryptoContext crypto{settings};
  AgentState state;
  // The probe reports no running browser, so an owner check has nothing to refuse.
  AgentServices services{
      .settings = settings, .card = card, .crypto = crypto, .isBrowserRunning = [](const OwnerBrowser&) {
        return false;
      }};
  Dispatcher dispatcher{state, services};
  std::string text, body;
};

TEST_F(ResultLogTest, HolderDataAndDecipheredDataAreLoggedAsSuccess) {
  state.session.ef0001HolderId = u"A123456789";
  state.session.ef0001BornDate = u"19800101";
  state.session.ef0001Issuer = u"99800000";
  state.results.transactionAccount = u"0012345678901234";
  // The second argument marks the data as not to be logged. It affects only the log, as the getter
  // below still returns the real value.
  state.store.SetRespData("5A796E506C61696E", true);  // what DESDecipher keeps
  EXPECT_EQ(Get("GetEF0001HolderID"), "A123456789");
  EXPECT_EQ(Get("GetEF0001BornDateX"), "19800101");  // any a2 that reaches the getter
  EXPECT_EQ(Get("GetTransactionAccount"), "0012345678901234");
  EXPECT_EQ(Get("GetRespData"), "5A796E506C61696E");
  EXPECT_EQ(Get("GetEF0001Issuer"), "99800000");
  std::string log = LogText();
  // Absence alone would also hold for an empty log, so the checks after it confirm that the
  // entries exist with "success" in place of the value.
  for (const char* value : {"A123456789", "19800101", "0012345678901234", "5A796E506C61696E"})
    EXPECT_EQ(log.find(value), std::string::npos) << value;
  EXPECT_NE(log.find("[Function=GetEF0001HolderID,result=success]"), std::string::npos);
  // The log records a2 as it was sent, with the trailing X, so hiding the value cannot depend on
  // an exact name.
  EXPECT_NE(log.find("[Function=GetEF0001BornDateX,result=success]"), std::string::npos);
  EXPECT_NE(log.find("[Function=GetRespData,result=success]"), std::string::npos);
  EXPECT_NE(log.find("    GetRespData:Success"), std::string::npos);
  // Other answers are written as they are.
  EXPECT_NE(log.find("[Function=GetEF0001Issuer,result=99800000]"), std::string::npos);
}

TEST_F(ResultLogTest, OtherResponseDataStayInTheLog) {
  // Without the second argument the same getter logs the value itself, both in its own line and in
  // the function's result line.
  state.store.SetRespData("0123ABCD");  // enciphered data, a serial number
  EXPECT_EQ(Get("GetRespData"), "0123ABCD");
  std::string log = LogText();
  EXPECT_NE(log.find("    GetRespData:0123ABCD"), std::string::npos);
  EXPECT_NE(log.find("[Function=GetRespData,result=0123ABCD]"), std::string::npos);
}

}  // namespace
}  // namespace zk
