// Reader, connection, PIN and card-file commands (not bound yet: each
// answers an empty body).
#include "dispatch/commands.h"

namespace zk::commands {

void ListReaders(CommandContext&) {}
void PureConnect(CommandContext&) {}
void ConnectCard(CommandContext&) {}
void DisconnectReader(CommandContext&) {}
void DisconnectCard(CommandContext&) {}
void ListEF1001Accounts(CommandContext&) {}
void ListEF1002Accounts(CommandContext&) {}
void QuiryEF0001(CommandContext&) {}
void VerifyPINSnd(CommandContext&) {}
void VerifyPIN(CommandContext&) {}
void ChangePINSnd(CommandContext&) {}
void ChangePIN(CommandContext&) {}
void ListReadersOnly(CommandContext&) {}
void ReadCardSN(CommandContext&) {}
void ListEF1001AccountString(CommandContext&) {}
void ListEF1002AccountString(CommandContext&) {}
void GetIssuerBank(CommandContext&) {}
void GetICCRemark(CommandContext&) {}

}  // namespace zk::commands
