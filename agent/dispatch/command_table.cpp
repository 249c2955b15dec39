/*
 * Turns the command name a page sends in a2 into a handler call. One table serves the "mth" mode
 * and one the "get" mode; FindCommand walks the given table from the top, asks NameMatches about
 * each entry and returns the first hit. RunCommand then passes that entry's preconditions to the
 * context and calls the handler if they hold. An entry compares a prefix without regard to case
 * unless it says otherwise, so the order of entries is part of the behaviour.
 */
#include "dispatch/command_table.h"

#include "base/text.h"

namespace zk {
namespace {

using namespace commands;
using enum NameMatch;

// Preconditions shared by several entries.
constexpr Preconditions kInline{.owner = Owner::Inline};
// The count includes a0 to a2, so it is the highest argument index plus one: a command that reads
// a3 needs 4.
constexpr Preconditions kConnect{.owner = Owner::Prep, .needs = 4};
constexpr Preconditions kInlineReader{.owner = Owner::Inline, .needs = 4};
constexpr Preconditions kCardGetter{.owner = Owner::Prep};
// The cipher commands read a3 to a6, hence 7.
constexpr Preconditions kDes{.owner = Owner::Inline, .needs = 7};

// The transactions: owner check, count, the serial-check and dialog flags
// (0 or 1), the transaction dialogs' watchers; JSON for IE except Ex2.
constexpr Preconditions Transaction(int needs, bool json, uint8_t check, uint8_t flag = 0) {
  // The two flag values are argument indexes, not flag contents. AccountInquiryEx2 passes 9 and
  // 11, the places of serialCheck and dialogFlag in kInquiryEx2. A Snd command has no dialog flag
  // and leaves the second at 0. Move an index here together with its TransactionParams row.
  return {.owner = Owner::Prep,
          .needs = needs,
          .json = json,
          .flags = {check, flag},
          .hosting = DialogHosting::Transaction};
}

// The "mth" commands. Where one name begins with another the longer one
// comes first (VerifyPINSnd before VerifyPIN, ChangePINSnd before ChangePIN).
// Two names are compared case-sensitively on purpose: pages have always
// sent ReConnectCard and ListEF1002Accounts spelt exactly so.
const CommandEntry kMth[] = {
    {"GetLastError", GetLastError},
    {"ListReaders", ListReaders},
    {"GetVersionFlag", GetVersionFlag},
    {"GetReaderNumber", GetReaderNumber},
    {"PureConnect", PureConnect, kConnect},
    {"ConnectCard", ConnectCard, kConnect},
    {"ConnectReader", ConnectCard, kConnect},
    {"ReConnectCard", ConnectCard, kConnect, PrefixCaseSensitive, 13},
    {"DisconnectReader", DisconnectReader, kInlineReader},
    {"DisconnectCard", DisconnectCard, kInlineReader},
    {"ListEF1001Accounts", ListEF1001Accounts, kInline},
    {"ListEF1002Accounts", ListEF1002Accounts, kInline, PrefixCaseSensitive, 18},
    {"GetEF1001TotalAccounts", GetEF1001TotalAccounts},
    {"GetEF1002TotalAccounts", GetEF1002TotalAccounts},
    {"QuiryEF0001", QuiryEF0001, kInline},
    {"VerifyPINSnd", VerifyPINSnd, kInline},
    {"VerifyPIN", VerifyPIN, {.owner = Owner::Inline, .needs = 4}},
    {"ChangePINSnd", ChangePINSnd, {.owner = Owner::Inline, .needs = 6, .flags = {5}}},
    {"ChangePIN", ChangePIN, {.owner = Owner::Inline, .needs = 8, .flags = {7}}},
    {"VerifyRN1andGenerateRN2", VerifyRN1andGenerateRN2, {.needs = 7}},
    {"VerifySessionKeyHash", VerifySessionKeyHash, {.owner = Owner::Inline, .needs = 5}},
    {"DESEncipher", DESEncipher, kDes},
    {"DESDecipher", DESDecipher, kDes},
    {"BHOCommon", BHOCommon, {.needs = 6, .json = true, .hosting = DialogHosting::PinPad}},
    {"AccountInquiryEx2", AccountInquiryEx2, Transaction(12, false, 9, 11)},
    {"AccountInquirySndEx2", AccountInquirySndEx2, Transaction(9, false, 8)},
    {"AccountInquiryEx3", AccountInquiryEx3, Transaction(14, true, 9, 11)},
    {"AccountInquirySndEx3", AccountInquirySndEx3, Transaction(11, true, 8)},
    {"AccountPaymentEx3", AccountPaymentEx3, Transaction(20, true, 13, 15)},
    {"AccountPaymentSndEx3", AccountPaymentSndEx3, Transaction(16, true, 12)},
    {"AccountPayTaxEx3", AccountPayTaxEx3, Transaction(18, true, 11, 13)},
    {"AccountPayTaxSndEx3", AccountPayTaxSndEx3, Transaction(14, true, 10)},
    {"AccountTransferEx3", AccountTransferEx3, Transaction(19, true, 12, 14)},
    {"AccountTransferSndEx3", AccountTransferSndEx3, Transaction(15, true, 11)},
    {"FileTransfer",
     FileTransfer,
     {.owner = Owner::Prep, .needs = 5, .json = true, .hosting = DialogHosting::FileTransfer}},
    {"GetRespLength", GetRespLength, {}, PrefixNoCase, 12},
    // The record writes compare the whole name (a name with a letter more is
    // no command).
    {"WriteRecordWithSNUMTACProc", WriteRecordWithSNUMTACProc, Transaction(12, true, 0), WholeNameNoCase},
    {"WriteRecordWithSNUMTACSndProc", WriteRecordWithSNUMTACSndProc, Transaction(11, true, 0), WholeNameNoCase},
};

// No compared prefix in this table begins another one, so order decides nothing here yet; a new
// name that extends an existing one must go above it. Some entries compare one or more characters
// less than the name has: GetEF1001Account compares 15 of 16, so the last letter may differ or be
// absent.
const CommandEntry kGet[] = {
    {"AtmEcho", AtmEcho},
    {"GetAPIVersion", GetAPIVersion, {}, PrefixNoCase, 10},
    {"GetEncryptRN2", GetEncryptRN2},
    {"GetEncryptHashRN2", GetEncryptHashRN2, {}, PrefixNoCase, 16},
    {"GetSessionKeyHash", GetSessionKeyHash, {}, PrefixNoCase, 16},
    {"GetTransactionIssuer", GetTransactionIssuer},
    {"GetTransactionRemark", GetTransactionRemark},
    {"GetTransactionAccount", GetTransactionAccount},
    {"ListReadersOnly", ListReadersOnly},
    {"GetReaderName", GetReaderName, {.needs = 4}},
    {"ReadCardSN", ReadCardSN, kCardGetter},
    {"GetEF1001Account", GetEF1001Account, {.owner = Owner::Prep, .needs = 4}, PrefixNoCase, 15},
    {"GetEF1002Account", GetEF1002Account, {.owner = Owner::Prep, .needs = 4}, PrefixNoCase, 15},
    {"ListEF1001AccountString", ListEF1001AccountString, kCardGetter},
    {"ListEF1002AccountString", ListEF1002AccountString, kCardGetter},
    {"GetIssuerBank", GetIssuerBank, kCardGetter},
    {"GetICCRemark", GetICCRemark, kCardGetter},
    {"GetRespDateTime", GetRespDateTime},
    {"GetRespData", GetRespData},
    {"GetRespTAC", GetRespTAC},  // all 11 characters, case-insensitive like the others
    {"GetRespSNUM", GetRespSNUM},
    {"GetEncRspData", GetEncRspData},
    {"GetEncPwd", GetEncPwd},
    {"GetCardStatus", GetCardStatus},
    {"GetEF0001Issuer", GetEF0001Issuer},
    {"GetEF0001Account", GetEF0001Account},
    {"GetEF0001SerialNo", GetEF0001SerialNo},
    {"GetEF0001ExpireDate", GetEF0001ExpireDate},
    {"GetEF0001HolderID", GetEF0001HolderID},
    {"GetEF0001BornDate", GetEF0001BornDate},
    {"GetClearFileName", GetClearFileName, {}, PrefixNoCase, 15},
    {"GetEncFileName", GetEncFileName, {}, PrefixNoCase, 13},
};

}  // namespace

// The span views an array with static lifetime, so entry pointers found through it stay valid for
// the whole run.
std::span<const CommandEntry> MthCommands() { return kMth; }
std::span<const CommandEntry> GetCommands() { return kGet; }

bool NameMatches(const CommandEntry& entry, std::string_view a2) {
  // For the prefix modes only; the two whole-name modes ignore this count.
  size_t count = entry.compared ? entry.compared : entry.name.size();
  switch (entry.match) {
    case PrefixNoCase:
      // The length test comes first so that a short a2 cannot match. With GetAPIVersion and count
      // 10, "getapivers" and "GetAPIVersionX" match, while "GetAPIVer" has 9 characters and does
      // not.
      return a2.size() >= count && StartsWithNoCase(a2, entry.name.substr(0, count));
    case PrefixCaseSensitive:
      return a2.size() >= count && a2.substr(0, count) == entry.name.substr(0, count);
    case Exact:
      return a2 == entry.name;
    case WholeNameNoCase:
      return EqualsNoCase(a2, entry.name);
  }
  // Reached only when match holds a value outside the enumeration; such an entry matches nothing.
  return false;
}

// The result points into the table and is not owned by the caller. An empty a2 finds nothing in
// either table, since each entry there asks for at least one character.
const CommandEntry* FindCommand(std::span<const CommandEntry> table, std::string_view a2) {
  for (const auto& entry : table)
    if (NameMatches(entry, a2)) return &entry;
  return nullptr;
}

void RunCommand(const CommandEntry& entry, CommandContext& ctx) {
  // When Prepare refuses, the handler does not run and nothing is answered here. Handlers rely on
  // this and do not repeat the count or flag checks.
  if (ctx.Prepare(entry.pre)) entry.run(ctx);
}

}  // namespace zk
