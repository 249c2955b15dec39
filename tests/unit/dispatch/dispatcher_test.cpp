/*
 * Sends whole HTTP requests through the parser and the dispatcher and compares the answer body and
 * the session's last error. A request passes the origin check, then the preconditions of its
 * command, such as argument count, flags and owning browser, and only then reaches the command.
 * Where a refusal is reported, in the body, in the last error or in both, depends on the mode, the
 * command and the browser. Session, results and response store live in one state object that
 * outlasts a request, so a test can prepare it directly and see what one request leaves for the
 * next.
 */
#include "dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include "card/card_access.h"
#include "crypto/crypto_context.h"
#include "dispatch/command_context.h"
#include "scripted_pcsc.h"
#include "server/http_parser.h"

namespace zk {
namespace {

constexpr char kChrome[] = "Mozilla/5.0 AppleWebKit/537.36 Chrome/120.0 Safari/537.36";
constexpr char kFirefox[] = "Mozilla/5.0 (X11; rv:128.0) Gecko/20100101 Firefox/128.0";
constexpr char kIE[] = "Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko";
constexpr char kPage[] = "https://www.zyn-demo.localhost/p";

// Builds the services and the dispatcher around one shared state, which tests fill before sending
// requests. Members are constructed in declaration order, so settings, pcsc, card, crypto and
// state must stay above the services and dispatcher that are built from them.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() { settings.originSuffix = ".zyn-demo.localhost"; }
  // Every card call a test expects is scripted; any other fails it.
  void TearDown() override { pcsc.ExpectDone(); }

  // Sends "GET /ZynKolvar?<query>" and returns the result, body in `body`.
  int Send(const std::string& query, const char* ua = kChrome, const char* origin = "https://www.zyn-demo.localhost") {
    // Passing null for ua or origin leaves that header out altogether, which is different from
    // sending it empty. The head has to be parsed before the query, and both before dispatching.
    text = "GET /ZynKolvar?" + query + " HTTP/1.1\r\n";
    if (ua) text += std::string("User-Agent: ") + ua + "\r\n";
    if (origin) text += std::string("Origin: ") + origin + "\r\n";
    text += "\r\n";
    RequestRecord record;
    ParseRequestHead(record, text);
    ParseQuery(record);
    return dispatcher.DispatchRequest(record, body);
  }

  // Sends from the permitted page with the default Origin header and returns only the body. Tests
  // that need the numeric result or another origin call Send directly.
  std::string Cmd(const std::string& mode, const std::string& name, const std::string& args = "",
                  const char* ua = kChrome) {
    Send("a0=" + std::string(kPage) + "&a1=" + mode + "&a2=" + name + args, ua);
    return body;
  }

  AgentSettings settings;
  card::testing::ScriptedPcsc pcsc;
  card::CardAccess card{pcsc, "", [](int) {}};
  crypto::CryptoContext crypto{settings};
  AgentState state;
  // The browser probe is replaced by a comparison with runningBrowser, so a test decides whether
  // the owner still runs. It also counts its calls, which lets a test show that no probe took
  // place.
  AgentServices services{
      .settings = settings, .card = card, .crypto = crypto, .isBrowserRunning = [this](const OwnerBrowser& owner) {
        probes++;
        return owner.browserType == runningBrowser;
      }};
  Dispatcher dispatcher{state, services};
  std::string text, body;
  int runningBrowser = 0;
  int probes = 0;
};

// Mode names differ in strictness: SET and Get are accepted in other cases, while MTH gives -1. A
// missing a2 is answered with 4099 in the body and result 0, and an unknown command with an empty
// body.
TEST_F(DispatcherTest, ModesAndMissingParameters) {
  EXPECT_EQ(Cmd("mth", "GetVersionFlag"), "2");
  EXPECT_EQ(Cmd("set", "Whatever"), "0");
  EXPECT_EQ(Cmd("SET", "Whatever"), "0");
  EXPECT_EQ(Cmd("Get", "GetAPIVersion"), "1.0.0.9");
  EXPECT_EQ(Send("a0=x&a1=MTH&a2=GetVersionFlag"), -1);
  EXPECT_EQ(Send("a0=x&a1=mth"), 0);
  EXPECT_EQ(body, "4099");
  EXPECT_EQ(Cmd("mth", "Unknown"), "");
}

// A refused mth request answers in the body and leaves lastError alone, while a refused get
// answers with an empty body and stores 4355. For Internet Explorer the format depends on the
// command: AccountTransferEx3 gets JSON, VerifyPIN the bare number.
TEST_F(DispatcherTest, RefusedOriginsPerMode) {
  Send("a0=https://evil.example/&a1=mth&a2=GetVersionFlag");
  EXPECT_EQ(body, "4355");
  Send("a0=https://evil.example/&a1=mth&a2=AccountTransferEx3", kIE);
  EXPECT_EQ(body, "{ \"rtnCode\":4355}");
  Send("a0=https://evil.example/&a1=mth&a2=VerifyPIN", kIE);
  EXPECT_EQ(body, "4355");
  EXPECT_EQ(state.session.lastError, 0);
  // The page address is acceptable here and only the Origin header is foreign, so the header alone
  // is enough for a refusal.
  Send(std::string("a0=") + kPage + "&a1=get&a2=GetEncryptRN2", kChrome, "https://evil.example");
  EXPECT_EQ(body, "");
  EXPECT_EQ(state.session.lastError, 4355);
  // AtmEcho answers even with an empty page address and no Origin header. Only the fixed first 20
  // characters are compared.
  Send("a0=&a1=get&a2=AtmEcho", kChrome, nullptr);
  EXPECT_EQ(body.substr(0, 20), "ZYNKolvar497034827;;");
}

// An index out of range gives an empty body, and the caller has to ask GetLastError for the
// reason: 4353 for readers, 5378 for accounts. A missing index is different, as it is caught by
// the argument count and answers 4097 in the body.
TEST_F(DispatcherTest, GetterIndexErrorsGoToLastError) {
  state.session.readerNames[0] = u"ACS ACR83U 00 00";
  state.session.readerCount = 1;
  EXPECT_EQ(Cmd("get", "GetReaderName", "&a3=0"), "ACS ACR83U 00 00");
  EXPECT_EQ(Cmd("get", "GetReaderName", "&a3=3"), "");
  EXPECT_EQ(Cmd("mth", "GetLastError"), "4353");
  EXPECT_EQ(Cmd("get", "GetReaderName"), "4097");  // a3 missing: fewer parameters than needed
  state.session.ef1001Accounts[2] = u"0123456789012345";
  EXPECT_EQ(Cmd("get", "GetEF1001Account", "&a3=2"), "0123456789012345");
  EXPECT_EQ(Cmd("get", "GetEF1001Account", "&a3=9"), "");
  EXPECT_EQ(state.session.lastError, 5378);
}

TEST_F(DispatcherTest, OwnerCheckRefusesOtherBrowsersWhileOwnerRuns) {
  // Makes Chrome the owner, so a request from Firefox is refused as long as the probe reports
  // Chrome running. Unlike an index error, this refusal appears both in the body and in lastError.
  state.session.RegisterOwner(kChrome, kBrowserChrome);
  state.session.ef1001Accounts[0] = u"1";
  runningBrowser = kBrowserChrome;
  EXPECT_EQ(Cmd("get", "GetEF1001Account", "&a3=0", kFirefox), "4354");
  EXPECT_EQ(state.session.lastError, 4354);
  EXPECT_EQ(Cmd("get", "GetEF1001Account", "&a3=0", kChrome), "1");
  runningBrowser = 0;  // the owner's browser has ended
  EXPECT_EQ(Cmd("get", "GetEF1001Account", "&a3=0", kFirefox), "1");
  // Getters without an owner check never probe for the browser.
  probes = 0;
  Cmd("get", "GetReaderName", "&a3=0", kFirefox);
  EXPECT_EQ(probes, 0);
}

// Reading GetEncPwd empties its slot, so a second read returns nothing. GetRespData can be read
// repeatedly, and its semicolons come back unchanged.
TEST_F(DispatcherTest, ResponseStoreConsumption) {
  state.store.SetEncPwd("0123456789ABCDEF0123456789ABCDEF");
  state.store.SetRespData("abc;;def");
  EXPECT_EQ(Cmd("get", "GetEncPwd"), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(Cmd("get", "GetEncPwd"), "");
  EXPECT_EQ(Cmd("get", "GetRespData"), "abc;;def");
  EXPECT_EQ(Cmd("get", "GetRespData"), "abc;;def");
  EXPECT_EQ(Cmd("get", "GetEncRspData"), "");
}

// A PIN pad starts from an empty store, so that nothing an earlier dialog
// or command left unread can be taken for its results.
TEST_F(DispatcherTest, PinPadStartsFromAnEmptyStore) {
  // An empty hosting function, so that preparing the dialog does nothing in the test.
  services.prepareDialogHosting = [](DialogHosting, AgentSession&, std::string_view, int) {};
  for (const char* ua : {kChrome, kIE}) {
    // Filled afresh for each browser, as the previous round has emptied the store.
    state.store.SetEncPwd("0123456789ABCDEF0123456789ABCDEF");
    state.store.SetEncRspData("ABCD");
    state.store.SetRespData("abc;;def");
    // A SessionKeyHash of the wrong length ends it before any dialog.
    Cmd("mth", "BHOCommon", "&a3=%3CWebNode%20Type%3D%221%22%2F%3E&a4=00&a5=" + std::string(256, '0'), ua);
    EXPECT_EQ(body, ua == kIE ? "{ \"rtnCode\":16781314 }" : "16781314");  // 0x1001002
    // Empty answers show that the store was cleared even though the command itself failed.
    EXPECT_EQ(Cmd("get", "GetEncPwd"), "");
    EXPECT_EQ(Cmd("get", "GetEncRspData"), "");
    EXPECT_EQ(Cmd("get", "GetRespData"), "");
  }
}

TEST_F(DispatcherTest, ArgumentsAreDecodedOnlyFromAGapFreeSeries) {
  // A name is placed at index 1 so that taking a4 for the missing a3 would return R1 and fail the
  // test.
  state.session.readerNames[1] = u"R1";
  // a0, a1, a2, a4: only a0..a3 are looked up and a3 is absent.
  EXPECT_EQ(Cmd("get", "GetReaderName", "&a4=1"), "");
  EXPECT_EQ(state.session.lastError, 4353);
}

// The checks of a table entry answer before the command runs, so a refused
// request never reaches the card (the scripted PC/SC expects no call).
TEST_F(DispatcherTest, PreconditionsAnswerBeforeTheCard) {
  // An argument that is present but empty counts towards the number needed, so ConnectCard with an
  // empty a3 passes that check and fails later with its own code, 33558531 or 0x2001003. Leaving
  // an argument out gives 4097.
  struct Case {
    const char* name;
    std::string args;
    const char* answer;
  } cases[] = {
      {"ChangePIN", "&a3=R&a4=123456&a5=654321&a6=&a7=2", "4097"},  // flag not 0 or 1
      {"ChangePIN", "&a3=R&a4=123456&a5=654321&a6=", "4097"},       // a7 missing
      {"ChangePINSnd", "&a3=R&a4=&a5=-1", "4097"},
      {"VerifyPIN", "", "4097"},
      {"DESDecipher", "&a3=x&a4=y&a5=1", "4097"},
      {"DisconnectCard", "", "4097"},
      {"PureConnect", "", "4097"},
      {"ConnectCard", "&a3=", "33558531"},  // present but empty: no reader name
  };
  for (const auto& c : cases) EXPECT_EQ(Cmd("mth", c.name, c.args), c.answer) << c.name << c.args;
  // Refusals over arguments are reported in the body only. The owner refusals below also set
  // lastError.
  EXPECT_EQ(state.session.lastError, 0);

  state.session.RegisterOwner(kChrome, kBrowserChrome);
  runningBrowser = kBrowserChrome;
  // The shared argument list runs from a3 to a6, enough for each of these commands, so the owner
  // check is what refuses them.
  for (const char* name : {"VerifyPIN", "ListEF1001Accounts", "DESEncipher", "ConnectCard", "DisconnectCard"}) {
    // Cleared in each round, otherwise the 4354 of the previous command would satisfy the check.
    state.session.lastError = 0;
    EXPECT_EQ(Cmd("mth", name, "&a3=123456&a4=x&a5=1&a6=y", kFirefox), "4354") << name;
    EXPECT_EQ(state.session.lastError, 4354) << name;
  }
  EXPECT_EQ(Cmd("get", "ReadCardSN", "", kFirefox), "4354");
  // The refused Firefox requests must not have taken over the ownership from Chrome.
  EXPECT_EQ(state.session.owner.Get().userAgent, kChrome);
}

TEST_F(DispatcherTest, GetRespTacMatchesAllElevenCharactersInAnyCase) {
  // The value is read twice below, so reading it must not use it up.
  state.results.respTAC = u"1A2B3C4D";
  EXPECT_EQ(Cmd("get", "GetRespTAC"), "1A2B3C4D");
  EXPECT_EQ(Cmd("get", "getresptac"), "1A2B3C4D");
  EXPECT_EQ(Cmd("get", "GetRespTA"), "");
}

// The preamble as the JSON commands see it: Internet Explorer gets the
// error template, other browsers the decimal code; the dialog hosting runs
// only once every check has passed.
TEST_F(DispatcherTest, JsonPreconditionsAndDialogHosting) {
  // Collects the hosting calls, so the test can show both that refusals make none and that the one
  // success makes exactly one.
  std::vector<DialogHosting> hosted;
  services.prepareDialogHosting = [&](DialogHosting kind, AgentSession&, std::string_view, int) {
    hosted.push_back(kind);
  };
  // needs = 6 asks for a0 to a5, and the flag entry requires a5 to be 0 or 1.
  const Preconditions pre{
      .owner = Owner::Prep, .needs = 6, .json = true, .flags = {5}, .hosting = DialogHosting::Transaction};
  // Calls Prepare on a hand-made context, without the dispatcher and its origin check. Browser
  // type and user agent are therefore set directly, not taken from headers.
  auto prepare = [&](int browser, const std::string& query) {
    text = "GET /ZynKolvar?" + query + " HTTP/1.1\r\n\r\n";
    RequestRecord record;
    ParseRequestHead(record, text);
    ParseQuery(record);
    // Prepare writes to the body only when it refuses, so text from an earlier call has to go
    // first for the empty body on success to mean anything.
    body.clear();
    CommandContext ctx(record, state, services, body);
    for (size_t j = 0; j < record.parameters.size(); ++j)
      ctx.values.push_back(GetParameterValue(record, "a" + std::to_string(j)));
    ctx.browserType = browser;
    ctx.userAgent = browser == kBrowserIE ? kIE : kChrome;
    return ctx.Prepare(pre);
  };
  // Five parameters where six are needed; the later call with a5=7 has enough but fails on the
  // flag. Both give 4097.
  EXPECT_FALSE(prepare(kBrowserIE, "a0=p&a1=mth&a2=X&a3=1&a4=2"));
  EXPECT_EQ(body, "{ \"rtnCode\":4097 }");
  EXPECT_FALSE(prepare(kBrowserChrome, "a0=p&a1=mth&a2=X&a3=1&a4=2"));
  EXPECT_EQ(body, "4097");
  EXPECT_FALSE(prepare(kBrowserIE, "a0=p&a1=mth&a2=X&a3=1&a4=2&a5=7"));
  EXPECT_EQ(body, "{ \"rtnCode\":4097 }");
  EXPECT_TRUE(hosted.empty());

  // Firefox becomes the owner, so both browsers tried next are strangers to it and get 4354.
  state.session.RegisterOwner(kFirefox, kBrowserFirefox);
  runningBrowser = kBrowserFirefox;
  EXPECT_FALSE(prepare(kBrowserIE, "a0=p&a1=mth&a2=X&a3=1&a4=2&a5=1"));
  EXPECT_EQ(body, "{ \"rtnCode\":4354 }");
  EXPECT_EQ(state.session.lastError, 0);  // the JSON refusal leaves it
  EXPECT_FALSE(prepare(kBrowserChrome, "a0=p&a1=mth&a2=X&a3=1&a4=2&a5=1"));
  EXPECT_EQ(body, "4354");
  EXPECT_EQ(state.session.lastError, 4354);
  EXPECT_TRUE(hosted.empty());

  // The same query that was refused above now passes, because the owner's browser no longer runs.
  runningBrowser = 0;
  EXPECT_TRUE(prepare(kBrowserIE, "a0=p&a1=mth&a2=X&a3=1&a4=2&a5=1"));
  EXPECT_EQ(body, "");
  EXPECT_EQ(hosted, std::vector<DialogHosting>{DialogHosting::Transaction});
}

}  // namespace
}  // namespace zk
