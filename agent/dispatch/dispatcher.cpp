#include "dispatch/dispatcher.h"

#include "base/return_codes.h"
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

// Getters whose non-empty answers carry values the customer typed or card
// data; the result line says "success" instead.
constexpr std::string_view kQuietResults[] = {"GetEF1001Account", "GetEF1002Account", "GetEF0001Account", "BHOCommon"};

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

void Dispatcher::WriteResultLine(std::string_view command, const std::string& body) {
  if (body.size() > kMaxLoggedBody) return;
  std::string result = body;
  if (!body.empty() && (StartsWithAny(command, kQuietResults) ||
                        (StartsWithNoCase(command, "GetRespData") && body.find(";;") != std::string::npos)))
    result = "success";
  std::string line = StrPrintf("[Function=%s,result=%s]", std::string(command).c_str(), result.c_str());
  if (line.size() > 2047) line.resize(2047);
  state_.mainLog.LogUtf8(line);
}

int Dispatcher::DispatchRequest(const RequestRecord& request, std::string& body) {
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
    WriteResultLine("", body);
    return 0;
  }
  ctx.mode = value(1)->substr(0, kModeCopyLength);
  ctx.command = value(2)->substr(0, kCommandCopyLength);
  RefreshLogSwitches(ctx.command);

  const std::string& suffix = services_.settings.originSuffix;
  int result = 0;
  // "mth" is compared case-sensitively on purpose, unlike "set" and "get":
  // "MTH" is no mode at all and gets no answer.
  if (ctx.mode.rfind("mth", 0) == 0) {
    if (RunOriginCheck(origin, value(0), suffix) != 0) {
      if (ctx.browserType == kBrowserIE && StartsWithAny(ctx.command, kJsonOriginFamilies))
        body = StrPrintf("{ \"rtnCode\":%d}", rc::kOriginNotAllowed);
      else
        ctx.AnswerCode(rc::kOriginNotAllowed);
    } else if (const CommandEntry* entry = FindCommand(MthCommands(), ctx.command)) {
      RunCommand(*entry, ctx);
    }
  } else if (StartsWithNoCase(ctx.mode, "set")) {
    ctx.AnswerCode(0);
  } else if (StartsWithNoCase(ctx.mode, "get")) {
    bool identification = StartsWithNoCase(ctx.command, "AtmEcho") || StartsWithNoCase(ctx.command, "GetAPIVersion");
    if (!identification && RunOriginCheck(origin, value(0), suffix) != 0) {
      ctx.GetterFailure(rc::kOriginNotAllowed);
    } else if (const CommandEntry* entry = FindCommand(GetCommands(), ctx.command)) {
      RunCommand(*entry, ctx);
    }
  } else {
    result = -1;
  }
  WriteResultLine(ctx.command, body);
  return result;
}

}  // namespace zk
