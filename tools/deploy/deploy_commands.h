// The kit's commands; each takes the arguments after its name and returns
// the program's exit code (2: wrong arguments, 1: failed).
#pragma once

#include <string>
#include <vector>

namespace deploy {

using Arguments = std::vector<std::string>;

int RunInit(const Arguments& args);          // init DIR [--origin-suffix S] [--home-issuer CODE]
int RunBankSettings(const Arguments& args);  // bank-settings FILE [bank inputs] [--bank-keys DIR]
int RunIdentity(const Arguments& args);      // identity DIR [--days N]

}  // namespace deploy
