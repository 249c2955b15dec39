// The card's data files: EF 1001 (issuer, remark, 16-character accounts),
// EF 1002 (24-character accounts) and EF 0001 (card-holder data).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/diagnostic_log.h"
#include "card/pcsc_layer.h"

namespace zk::card {

inline constexpr size_t kAccountEntries = 10;  // entries of an account array; at most 8 are filled
inline constexpr size_t kAccountRecords = 8;
inline constexpr size_t kAccountListBytes = 256;  // the 8-bit list text of the string operations
inline constexpr size_t kIssuerBankLength = 8;

using AccountArray = std::array<std::u16string, kAccountEntries>;

struct Ef0001Texts {
  std::u16string issuer, account, serialNo, expireDate, holderId, bornDate;
};

// Valid accounts in record order into the next entries of accounts; count
// counts them. 0, 0x1200, 0x1201, 0x1202.
int32_t subListEF1001Accounts(PcscLayer& layer, CDataProcess& log, int slot, AccountArray& accounts, int32_t& count,
                              std::u16string& scratch);
int32_t subListEF1002Accounts(PcscLayer& layer, CDataProcess& log, int slot, AccountArray& accounts, int32_t& count,
                              std::u16string& scratch);
// Each valid account followed by ";".
int32_t subListEF1001AccountString(PcscLayer& layer, CDataProcess& log, int slot, std::u16string& text);
int32_t subListEF1002AccountString(PcscLayer& layer, CDataProcess& log, int slot, std::u16string& text);

// Connects the named reader, lists EF 1001 and tells whether the card is of
// the home bank (flag 1). 0x1404 when the reader cannot be connected.
int32_t subListEF1001AccountProc(PcscLayer& layer, CDataProcess& log, std::string_view homeIssuer,
                                 const std::u16string* reader, std::u16string& text, int& homeFlag);

// The 8 bytes of the issuer bank code, unchanged.
int32_t subGetIssuerBank(PcscLayer& layer, CDataProcess& log, int slot, std::string& issuer);
// The remark bytes as upper-case hex.
int32_t subGetICCRemark(PcscLayer& layer, CDataProcess& log, int slot, std::string& remarkHex);
// The six EF 0001 texts. 0, 0x1001200, 0x2001201, 0x3001202.
int32_t subQuiryEF0001(PcscLayer& layer, CDataProcess& log, int slot, Ef0001Texts& out);

// An account number the page may see: letters and digits only, not all "0".
bool IsValidAccount(std::string_view account);

}  // namespace zk::card
