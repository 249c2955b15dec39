#include "dispatch/command_table.h"

#include "base/text.h"

namespace zk {
namespace {

using namespace commands;
using enum NameMatch;

// The "mth" commands. Where one name begins with another the longer one
// comes first (VerifyPINSnd before VerifyPIN, ChangePINSnd before ChangePIN).
const CommandEntry kMth[] = {
    {"GetLastError", GetLastError},
    {"ListReaders", ListReaders},
    {"GetVersionFlag", GetVersionFlag},
    {"GetReaderNumber", GetReaderNumber},
    {"PureConnect", PureConnect},
    {"ConnectCard", ConnectCard},
    {"ConnectReader", ConnectCard},
    {"ReConnectCard", ConnectCard, PrefixCaseSensitive, 13},
    {"DisconnectReader", DisconnectReader},
    {"DisconnectCard", DisconnectCard},
    {"ListEF1001Accounts", ListEF1001Accounts},
    {"ListEF1002Accounts", ListEF1002Accounts, PrefixCaseSensitive, 18},
    {"GetEF1001TotalAccounts", GetEF1001TotalAccounts},
    {"GetEF1002TotalAccounts", GetEF1002TotalAccounts},
    {"QuiryEF0001", QuiryEF0001},
    {"VerifyPINSnd", VerifyPINSnd},
    {"VerifyPIN", VerifyPIN},
    {"ChangePINSnd", ChangePINSnd},
    {"ChangePIN", ChangePIN},
    {"VerifyRN1andGenerateRN2", VerifyRN1andGenerateRN2},
    {"VerifySessionKeyHash", VerifySessionKeyHash},
    {"DESEncipher", DESEncipher},
    {"DESDecipher", DESDecipher},
    {"AccountInquiryEx2", AccountInquiryEx2},
    {"AccountInquirySndEx2", AccountInquirySndEx2},
    {"AccountInquiryEx3", AccountInquiryEx3},
    {"AccountInquirySndEx3", AccountInquirySndEx3},
    {"AccountPaymentEx3", AccountPaymentEx3},
    {"AccountPaymentSndEx3", AccountPaymentSndEx3},
    {"AccountPayTaxEx3", AccountPayTaxEx3},
    {"AccountPayTaxSndEx3", AccountPayTaxSndEx3},
    {"AccountTransferEx3", AccountTransferEx3},
    {"AccountTransferSndEx3", AccountTransferSndEx3},
    {"FileTransfer", FileTransfer},
    {"GetRespLength", GetRespLength, PrefixNoCase, 12},
    {"WriteRecordWithSNUMTACProc", WriteRecordWithSNUMTACProc, WholeNameNoCase},
    {"WriteRecordWithSNUMTACSndProc", WriteRecordWithSNUMTACSndProc, WholeNameNoCase},
};

const CommandEntry kGet[] = {
    {"AtmEcho", AtmEcho},
    {"GetAPIVersion", GetAPIVersion, PrefixNoCase, 10},
    {"GetEncryptRN2", GetEncryptRN2},
    {"GetEncryptHashRN2", GetEncryptHashRN2, PrefixNoCase, 16},
    {"GetSessionKeyHash", GetSessionKeyHash, PrefixNoCase, 16},
    {"GetTransactionIssuer", GetTransactionIssuer},
    {"GetTransactionRemark", GetTransactionRemark},
    {"GetTransactionAccount", GetTransactionAccount},
    {"ListReadersOnly", ListReadersOnly},
    {"GetReaderName", GetReaderName},
    {"ReadCardSN", ReadCardSN},
    {"GetEF1001Account", GetEF1001Account, PrefixNoCase, 15},
    {"GetEF1002Account", GetEF1002Account, PrefixNoCase, 15},
    {"ListEF1001AccountString", ListEF1001AccountString},
    {"ListEF1002AccountString", ListEF1002AccountString},
    {"GetIssuerBank", GetIssuerBank},
    {"GetICCRemark", GetICCRemark},
    {"GetRespDateTime", GetRespDateTime},
    {"GetRespData", GetRespData},
    {"GetRespTAC", GetRespTAC, Exact},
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
    {"GetClearFileName", GetClearFileName, PrefixNoCase, 15},
    {"GetEncFileName", GetEncFileName, PrefixNoCase, 13},
};

}  // namespace

std::span<const CommandEntry> MthCommands() { return kMth; }
std::span<const CommandEntry> GetCommands() { return kGet; }

bool NameMatches(const CommandEntry& entry, std::string_view a2) {
  size_t count = entry.compared ? entry.compared : entry.name.size();
  switch (entry.match) {
    case PrefixNoCase:
      return a2.size() >= count && StartsWithNoCase(a2, entry.name.substr(0, count));
    case PrefixCaseSensitive:
      return a2.size() >= count && a2.substr(0, count) == entry.name.substr(0, count);
    case Exact:
      return a2 == entry.name;
    case WholeNameNoCase:
      return EqualsNoCase(a2, entry.name);
  }
  return false;
}

const CommandEntry* FindCommand(std::span<const CommandEntry> table, std::string_view a2) {
  for (const auto& entry : table)
    if (NameMatches(entry, a2)) return &entry;
  return nullptr;
}

}  // namespace zk
