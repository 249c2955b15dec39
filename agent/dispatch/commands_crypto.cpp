// Session-key protocol and session cipher commands (not bound yet).
#include "dispatch/commands.h"

namespace zk::commands {

void VerifyRN1andGenerateRN2(CommandContext&) {}
void VerifySessionKeyHash(CommandContext&) {}
void DESEncipher(CommandContext&) {}
void DESDecipher(CommandContext&) {}
std::string RandomDigits32(CommandContext&) { return std::string(32, '0'); }

}  // namespace zk::commands
