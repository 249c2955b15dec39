// The commands of the "mth" and "get" modes, grouped by the file that
// implements them. command_table.cpp binds names to them in test order,
// with the checks that run before each (Preconditions); a command itself
// reads its arguments, calls one operation, keeps its results and answers.
#pragma once

#include <string>

#include "dispatch/command_context.h"

namespace zk::commands {

using Command = void (*)(CommandContext&);

// commands_general.cpp: answers from the session state alone.
void GetLastError(CommandContext&);
void GetVersionFlag(CommandContext&);
void GetReaderNumber(CommandContext&);
void GetEF1001TotalAccounts(CommandContext&);
void GetEF1002TotalAccounts(CommandContext&);
void GetRespLength(CommandContext&);

// getters_general.cpp: getters that read stored values.
void AtmEcho(CommandContext&);
void GetAPIVersion(CommandContext&);
void GetEncryptRN2(CommandContext&);
void GetEncryptHashRN2(CommandContext&);
void GetSessionKeyHash(CommandContext&);
void GetTransactionIssuer(CommandContext&);
void GetTransactionRemark(CommandContext&);
void GetTransactionAccount(CommandContext&);
void GetReaderName(CommandContext&);
void GetEF1001Account(CommandContext&);
void GetEF1002Account(CommandContext&);
void GetRespDateTime(CommandContext&);
void GetRespData(CommandContext&);
void GetRespTAC(CommandContext&);
void GetRespSNUM(CommandContext&);
void GetEncRspData(CommandContext&);
void GetEncPwd(CommandContext&);
void GetCardStatus(CommandContext&);
void GetEF0001Issuer(CommandContext&);
void GetEF0001Account(CommandContext&);
void GetEF0001SerialNo(CommandContext&);
void GetEF0001ExpireDate(CommandContext&);
void GetEF0001HolderID(CommandContext&);
void GetEF0001BornDate(CommandContext&);
void GetClearFileName(CommandContext&);
void GetEncFileName(CommandContext&);

// commands_card.cpp: reader, connection, PIN and card-file commands.
void ListReaders(CommandContext&);
void PureConnect(CommandContext&);
void ConnectCard(CommandContext&);  // also ConnectReader and ReConnectCard
void DisconnectReader(CommandContext&);
void DisconnectCard(CommandContext&);
void ListEF1001Accounts(CommandContext&);
void ListEF1002Accounts(CommandContext&);
void QuiryEF0001(CommandContext&);
void VerifyPINSnd(CommandContext&);
void VerifyPIN(CommandContext&);
void ChangePINSnd(CommandContext&);
void ChangePIN(CommandContext&);
void ListReadersOnly(CommandContext&);
void ReadCardSN(CommandContext&);
void ListEF1001AccountString(CommandContext&);
void ListEF1002AccountString(CommandContext&);
void GetIssuerBank(CommandContext&);
void GetICCRemark(CommandContext&);

// commands_crypto.cpp: session-key protocol and session ciphers.
void VerifyRN1andGenerateRN2(CommandContext&);
void VerifySessionKeyHash(CommandContext&);
void DESEncipher(CommandContext&);
void DESDecipher(CommandContext&);
// commands_dialog.cpp: the PIN-pad dialog.
void BHOCommon(CommandContext&);
// commands_transactions.cpp: the SNUM/TAC transactions and the file transfer.
void AccountInquiryEx2(CommandContext&);
void AccountInquirySndEx2(CommandContext&);
void AccountInquiryEx3(CommandContext&);
void AccountInquirySndEx3(CommandContext&);
void AccountPaymentEx3(CommandContext&);
void AccountPaymentSndEx3(CommandContext&);
void AccountPayTaxEx3(CommandContext&);
void AccountPayTaxSndEx3(CommandContext&);
void AccountTransferEx3(CommandContext&);
void AccountTransferSndEx3(CommandContext&);
void FileTransfer(CommandContext&);
void WriteRecordWithSNUMTACProc(CommandContext&);
void WriteRecordWithSNUMTACSndProc(CommandContext&);

// The 32 random digits of AtmEcho's fallback identifier.
std::string RandomDigits32(CommandContext&);

}  // namespace zk::commands
