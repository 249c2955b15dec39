/*
 * Reads account numbers, issuer, remark and holder data from the card and hands them out as text.
 * A read selects the application, then the file, then the records, because the record commands
 * address the file selected last. ReadSelectedAccounts does the work for both account files,
 * guided by an AccountFile, and its result goes out as an array or a semicolon list. Functions
 * given a slot need a card already connected there; subListEF1001AccountProc connects and
 * disconnects by itself.
 */
#include "card/card_files.h"

#include <span>
#include <vector>

#include "base/return_codes.h"
#include "base/text.h"
#include "card/card_connection.h"
#include "card/fisc_commands.h"

namespace zk::card {
namespace {

constexpr size_t kFieldOffset = 2;  // every record begins with two bytes the agent does not read

// Where the accounts of one file lie. recordLength is the two skipped bytes plus accountLength, 2
// + 16 = 18 or 2 + 24 = 26; the bulk read uses it as the step between records, the single read as
// Le.
struct AccountFile {
  uint16_t id;
  uint8_t firstRecord;
  size_t recordLength;
  size_t accountLength;
};
constexpr AccountFile kEf1001Accounts{kEf1001, 3, 18, 16};
constexpr AccountFile kEf1002Accounts{kEf1002, 1, 26, 24};

// EF 1001 records 1 and 2, EF 0001 records 1 and 2.
constexpr uint8_t kIssuerRecordLe = 0x0A;
constexpr uint8_t kRemarkRecordLe = 0x20;
// This and the next length double as the shortest record accepted. 0x15 is 21 bytes: 2 skipped,
// then fields of 4 + 10 + 1 + 4; 0x10 is 16: 2 + 10 + 4.
constexpr uint8_t kEf0001Record1Le = 0x15;
constexpr uint8_t kEf0001Record2Le = 0x10;

// Bytes [offset, offset + length) of a record; missing bytes read as zero,
// like the zeroed buffer behind a short answer.
std::string Field(const std::vector<uint8_t>& record, size_t offset, size_t length) {
  std::string out(length, '\0');
  for (size_t i = 0; i < length && offset + i < record.size(); ++i) out[i] = static_cast<char>(record[offset + i]);
  return out;
}

std::u16string HexField(const std::vector<uint8_t>& record, size_t offset, size_t length) {
  std::vector<uint8_t> bytes(length, 0);
  for (size_t i = 0; i < length && offset + i < record.size(); ++i) bytes[i] = record[offset + i];
  return WidenBytes(HexUpper(bytes));
}

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads the accounts of the file selected last: all records at once, or one
// by one when the card refuses the bulk read.
int32_t ReadSelectedAccounts(PcscLayer& layer, int slot, const AccountFile& file, std::vector<std::string>& accounts) {
  accounts.clear();
  // The 0 counts as a length that is present, so Pcsc_ReadRecords appends its three length bytes
  // on T=0 as well as on T=1.
  const ResponseApdu all = layer.Pcsc_ReadRecords(slot, file.firstRecord, 0);
  if (CardOk(all.status)) {
    const std::vector<uint8_t>& records = all.data;
    for (size_t i = 0; i < kAccountRecords; ++i) {
      // The answer holds the records back to back: in EF 1001 account i starts at 2 + 18 * i, so
      // the second is bytes 20..35. Past the end of a short answer Field gives zero bytes, which
      // IsValidAccount refuses.
      std::string account = Field(records, kFieldOffset + file.recordLength * i, file.accountLength);
      if (IsValidAccount(account)) accounts.push_back(std::move(account));
    }
    return 0;
  }
  for (size_t i = 0; i < kAccountRecords; ++i) {
    std::vector<uint8_t> record;
    uint8_t number = static_cast<uint8_t>(file.firstRecord + i);
    // A refused record ends the loop with an error, but accounts found before it stay in the
    // vector and the list functions still pass them on.
    if (!CardOk(FiscII_ReadRecord(layer, slot, number, static_cast<uint8_t>(file.recordLength), record)))
      return rc::kFileReadFailed;
    // Byte 3 is the second character of the account. A record without a digit there is passed over
    // and the loop goes on, so one such record does not end the list.
    if (record.size() <= 3 || record[3] < '0' || record[3] > '9') continue;
    std::string account = Field(record, kFieldOffset, file.accountLength);
    if (IsValidAccount(account)) accounts.push_back(std::move(account));
  }
  return 0;
}

// Selects the file and reads its accounts.
int32_t ReadAccounts(PcscLayer& layer, int slot, const AccountFile& file, std::vector<std::string>& accounts) {
  accounts.clear();
  if (!CardOk(FiscII_SelectFiscIIAID(layer, slot))) return rc::kFileSelectAppFailed;
  if (!CardOk(FiscII_SelectEF(layer, slot, file.id))) return rc::kFileSelectEfFailed;
  return ReadSelectedAccounts(layer, slot, file, accounts);
}

// count is not reset here: the caller must set it before the first list, and a second list
// continues behind it. With count at 5 and four accounts found, three are stored and the fourth is
// dropped.
int32_t ListIntoArray(PcscLayer& layer, int slot, const AccountFile& file, AccountArray& out, int32_t& count,
                      std::u16string& scratch) {
  std::vector<std::string> accounts;
  int32_t rc = ReadAccounts(layer, slot, file, accounts);
  for (const auto& account : accounts) {
    if (static_cast<size_t>(count) >= kAccountRecords) break;
    scratch = WidenBytes(account);
    out[static_cast<size_t>(count++)] = scratch;
  }
  return rc;
}

// "acct;acct;" in the 256-byte list text.
std::u16string ListText(const std::vector<std::string>& accounts) {
  std::string text;
  for (const auto& account : accounts) {
    // Counts the semicolon too, and leaves out an account that does not fit rather than cutting
    // it. Eight 24-character accounts take 8 * 25 = 200 bytes, within the limit.
    if (text.size() + account.size() + 1 > kAccountListBytes) break;
    text += account;
    text += ';';
  }
  return WidenBytes(text);
}

int32_t ListIntoString(PcscLayer& layer, int slot, const AccountFile& file, std::u16string& text) {
  std::vector<std::string> accounts;
  int32_t rc = ReadAccounts(layer, slot, file, accounts);
  text = ListText(accounts);
  return rc;
}

}  // namespace

// One character other than '0' is enough: "0000" is refused, "000A" passes. A NUL from a padded
// field fails the character test.
bool IsValidAccount(std::string_view account) {
  bool allZero = true;
  for (char c : account) {
    if (!IsAsciiAlnum(c)) return false;
    if (c != '0') allZero = false;
  }
  return !account.empty() && !allZero;
}

int32_t subListEF1001Accounts(PcscLayer& layer, CDataProcess& log, int slot, AccountArray& accounts, int32_t& count,
                              std::u16string& scratch) {
  log.LogNarrow("  [subListEF1001Accounts]");
  return ListIntoArray(layer, slot, kEf1001Accounts, accounts, count, scratch);
}

int32_t subListEF1002Accounts(PcscLayer& layer, CDataProcess& log, int slot, AccountArray& accounts, int32_t& count,
                              std::u16string& scratch) {
  log.LogNarrow("  [subListEF1002Accounts]");
  return ListIntoArray(layer, slot, kEf1002Accounts, accounts, count, scratch);
}

int32_t subListEF1001AccountString(PcscLayer& layer, CDataProcess& log, int slot, std::u16string& text) {
  log.LogNarrow("  [subListEF1001AccountString]");
  return ListIntoString(layer, slot, kEf1001Accounts, text);
}

int32_t subListEF1002AccountString(PcscLayer& layer, CDataProcess& log, int slot, std::u16string& text) {
  log.LogNarrow("  [subListEF1002AccountString]");
  return ListIntoString(layer, slot, kEf1002Accounts, text);
}

int32_t subListEF1001AccountProc(PcscLayer& layer, CDataProcess& log, std::string_view homeIssuer,
                                 const std::u16string* reader, std::u16string& text, int& homeFlag) {
  log.LogNarrow("  [subListEF1001AccountProc]");
  text.clear();
  homeFlag = 0;
  int slot = -1;
  std::string atr;
  if (!reader || subConnectCard(layer, log, *reader, slot, atr) != 0) {
    subDisconnectCardNoInit(layer, log, reader);
    return rc::kReaderUnavailable;
  }
  // One selection of the application and of EF 1001 serves the issuer
  // record and the account records; the reader is released on every way out.
  int32_t result = 0;
  std::vector<uint8_t> record;
  if (!CardOk(FiscII_SelectFiscIIAID(layer, slot))) {
    result = rc::kFileSelectAppFailed;
  } else if (!CardOk(FiscII_SelectEF(layer, slot, kEf1001))) {
    result = rc::kFileSelectEfFailed;
  } else if (!CardOk(FiscII_ReadRecord(layer, slot, 1, 0x00, record))) {
    result = rc::kFileReadFailed;
  } else {
    // A home code that is not exactly 8 characters gives 0 without a comparison. The flag is set
    // before the accounts are read, so it keeps its value even when that read fails.
    homeFlag =
        homeIssuer.size() == kIssuerBankLength && Field(record, kFieldOffset, kIssuerBankLength) == homeIssuer ? 1 : 0;
    std::vector<std::string> accounts;
    result = ReadSelectedAccounts(layer, slot, kEf1001Accounts, accounts);
    text = ListText(accounts);
  }
  subDisconnectCardNoInit(layer, log, reader);
  return result;
}

int32_t subGetIssuerBank(PcscLayer& layer, CDataProcess& log, int slot, std::string& issuer) {
  log.LogNarrow("  [subGetIssuerBank]");
  issuer.clear();
  if (!CardOk(FiscII_SelectFiscIIAID(layer, slot))) return rc::kFileSelectAppFailed;
  if (!CardOk(FiscII_SelectEF(layer, slot, kEf1001))) return rc::kFileSelectEfFailed;
  std::vector<uint8_t> record;
  // Two skipped bytes and 8 of the code make 10, the 0x0A asked for. A shorter record fails here,
  // so the code handed out is never padded.
  if (!CardOk(FiscII_ReadRecord(layer, slot, 1, kIssuerRecordLe, record)) ||
      record.size() < kFieldOffset + kIssuerBankLength)
    return rc::kFileReadFailed;
  issuer = Field(record, kFieldOffset, kIssuerBankLength);
  return 0;
}

int32_t subGetICCRemark(PcscLayer& layer, CDataProcess& log, int slot, std::string& remarkHex) {
  log.LogNarrow("  [subGetICCRemark]");
  remarkHex.clear();
  if (!CardOk(FiscII_SelectFiscIIAID(layer, slot))) return rc::kFileSelectAppFailed;
  if (!CardOk(FiscII_SelectEF(layer, slot, kEf1001))) return rc::kFileSelectEfFailed;
  std::vector<uint8_t> record;
  if (!CardOk(FiscII_ReadRecord(layer, slot, 2, kRemarkRecordLe, record))) return rc::kFileReadFailed;
  // A record of two bytes or fewer is a success with an empty remark; 32 bytes give 30 remark
  // bytes, 60 hex characters.
  if (record.size() > kFieldOffset) remarkHex = HexUpper(std::span(record).subspan(kFieldOffset));
  return 0;
}

int32_t subQuiryEF0001(PcscLayer& layer, CDataProcess& log, int slot, Ef0001Texts& out) {
  log.LogNarrow("  [subQuiryEF0001]");
  if (!CardOk(FiscII_SelectFiscIIAID(layer, slot))) return rc::kEf0001SelectAppFailed;
  if (!CardOk(FiscII_SelectEF(layer, slot, kEf0001))) return rc::kEf0001SelectEfFailed;
  std::vector<uint8_t> record;
  // A record shorter than its layout is a failed read: its fields would be
  // made up.
  if (!CardOk(FiscII_ReadRecord(layer, slot, 1, kEf0001Record1Le, record)) || record.size() < kEf0001Record1Le)
    return rc::kEf0001ReadFailed;
  // Cleared only once record 1 is good, so an earlier failure leaves the caller's old texts in
  // place. When record 2 then fails, the first four texts are filled and holderId and bornDate
  // stay empty.
  out = Ef0001Texts{};
  out.issuer = HexField(record, 2, 4);
  out.account = HexField(record, 6, 10);
  out.serialNo = HexField(record, 16, 1);
  out.expireDate = HexField(record, 17, 4);
  if (!CardOk(FiscII_ReadRecord(layer, slot, 2, kEf0001Record2Le, record)) || record.size() < kEf0001Record2Le)
    return rc::kEf0001ReadFailed;
  out.holderId = HexField(record, 2, 10);
  out.bornDate = HexField(record, 12, 4);
  return 0;
}

}  // namespace zk::card
