#include "dispatch/dispatcher.h"

#include "base/return_codes.h"
#include "base/secure_memory.h"
#include "base/text.h"
#include "dispatch/command_context.h"
#include "dispatch/command_table.h"
#include "dispatch/origin_check.h"

namespace zk {
namespace {

// Commands that answer Internet Explorer's origin failure without the blank
// before the closing brace.
constexpr std::string_view kJsonOriginFamilies[] = {
    "FileTransfer",     "BHOCommon",           "AccountPaymentEx3",          "AccountPaymentSndEx3",
    "AccountPayTaxEx3", "AccountPayTaxSndEx3", "AccountTransferEx3",         "AccountTransferSndEx3",
    "AccountPaymentEx", "AccountPaymentSndEx", "WriteRecordWithSNUMTACProc", "WriteRecordWithSNUMTACSndProc"};

constexpr std::string_view kTransactionFamilies[] = {
    "AccountInquiryEx2",  "AccountInquirySndEx2",  "AccountInquiryEx3",          "AccountInquirySndEx3",
    "AccountPaymentEx3",  "AccountPaymentSndEx3",  "AccountPayTaxEx3",           "AccountPayTaxSndEx3",
    "AccountTransferEx3", "AccountTransferSndEx3", "WriteRecordWithSNUMTACProc", "WriteRecordWithSNUMTACSndProc"};

// Commands whose non-empty answers carry values the customer typed, card
// holder data or account numbers; the result line says "success" instead.
// The first four go by the name in a2; every entry here also counts
// whenever it is the one that ran, whatever a2 reached it.
constexpr std::string_view kQuietByName[] = {"GetEF1001Account", "GetEF1002Account", "GetEF0001Account", "BHOCommon"};
constexpr std::string_view kQuietResults[] = {"GetEF1001Account",  "GetEF1002Account",        "GetEF0001Account",
                                              "BHOCommon",         "ListEF1001AccountString", "ListEF1002AccountString",
                                              "GetEF0001SerialNo", "GetEF0001ExpireDate",     "GetEF0001HolderID",
                                              "GetEF0001BornDate", "GetTransactionAccount"};

bool QuietResult(const CommandEntry* entry) {
  if (!entry) return false;
  for (auto name : kQuietResults)
    if (entry->name == name) return true;
  return false;
}

bool StartsWithAny(std::string_view name, std::span<const std::string_view> prefixes) {
  for (auto p : prefixes)
    if (StartsWithNoCase(name, p)) return true;
  return false;
}

}  // namespace

void Dispatcher::RefreshLogSwitches(std::string_view command) {
  if (StartsWithNoCase(command, "BHOCommon") || StartsWithNoCase(command, "FileTransfer"))
    state_.dialogLog.ReadLogSwitch();
  else if (StartsWithAny(command, kTransactionFamilies))
    state_.transactionLog.ReadLogSwitch();
  else
    state_.session.sessionLog.ReadLogSwitch();
  state_.mainLog.ReadLogSwitch();
}

void Dispatcher::WriteResultLine(std::string_view command, const std::string& body, bool quiet) {
  if (body.size() > kMaxLoggedBody || !state_.mainLog.logging()) return;
  bool respData = StartsWithNoCase(command, "GetRespData");
  bool quietRespData = respData && (state_.store.RespDataIsSecret() || body.find(";;") != std::string::npos);
  std::string result =
      !body.empty() && (quiet || StartsWithAny(command, kQuietByName) || quietRespData) ? std::string("success") : body;
  std::string line = StrPrintf("[Function=%s,result=%s]", std::string(command).c_str(), result.c_str());
  if (line.size() > 2047) line.resize(2047);
  state_.mainLog.LogUtf8(line);
}

int Dispatcher::DispatchRequest(const RequestRecord& request, std::string& body) {
  int result = Dispatch(request, body);
  // The frames of the command held PINs and deciphered data.
  ScrubStack();
  return result;
}

int Dispatcher::Dispatch(const RequestRecord& request, std::string& body) {
  body.clear();
  CommandContext ctx(request, state_, services_, body);
  std::optional<std::string> origin = GetHeaderValue(request, "Origin");

  if (!state_.logResetDone) {
    ResetMonthlyLog();
    state_.logResetDone = true;
  }

  // Only a0 .. a(n-1) are looked up, n being the number of parameters: a
  // page sends a gap-free series, and a gap hides what follows it. Intended:
  // pages have always been written so.
  size_t n = std::min(request.parameters.size(), kMaxLookedUpParameters);
  ctx.values.resize(n);
  for (size_t j = 0; j < n; ++j) ctx.values[j] = GetParameterValue(request, "a" + std::to_string(j));

  ClassifyBrowser(request, ctx.userAgent, ctx.browserType);

  auto value = [&](size_t j) -> const std::optional<std::string>& {
    static const std::optional<std::string> none;
    return j < ctx.values.size() ? ctx.values[j] : none;
  };
  if (!value(1) || !value(2)) {
    ctx.AnswerCode(rc::kMissingText);
    WriteResultLine("", body, false);
    return 0;
  }
  ctx.mode = value(1)->substr(0, kModeCopyLength);
  ctx.command = value(2)->substr(0, kCommandCopyLength);
  RefreshLogSwitches(ctx.command);

  const std::string& suffix = services_.settings.originSuffix;
  int result = 0;
  const CommandEntry* ran = nullptr;
  // "mth" is compared case-sensitively on purpose, unlike "set" and "get":
  // "MTH" is no mode at all and gets no answer.
  if (ctx.mode.rfind("mth", 0) == 0) {
    if (RunOriginCheck(origin, value(0), suffix) != 0) {
      if (ctx.browserType == kBrowserIE && StartsWithAny(ctx.command, kJsonOriginFamilies))
        body = StrPrintf("{ \"rtnCode\":%d}", rc::kOriginNotAllowed);
      else
        ctx.AnswerCode(rc::kOriginNotAllowed);
    } else if ((ran = FindCommand(MthCommands(), ctx.command))) {
      RunCommand(*ran, ctx);
    }
  } else if (StartsWithNoCase(ctx.mode, "set")) {
    ctx.AnswerCode(0);
  } else if (StartsWithNoCase(ctx.mode, "get")) {
    bool identification = StartsWithNoCase(ctx.command, "AtmEcho") || StartsWithNoCase(ctx.command, "GetAPIVersion");
    if (!identification && RunOriginCheck(origin, value(0), suffix) != 0) {
      ctx.GetterFailure(rc::kOriginNotAllowed);
    } else if ((ran = FindCommand(GetCommands(), ctx.command))) {
      RunCommand(*ran, ctx);
    }
  } else {
    result = -1;
  }
  WriteResultLine(ctx.command, ctx.tracedBody ? *ctx.tracedBody : body, QuietResult(ran));
  return result;
}

}  // namespace zk
