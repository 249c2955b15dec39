// The program's own arguments as UTF-8 texts, for paths and names given on
// its command line.
#pragma once

#include <string>
#include <vector>

namespace platform {

// argv[1..] as UTF-8. On Windows they are read again from the process's
// UTF-16 command line (GetCommandLineW, split by CommandLineToArgvW, as the
// C run time splits it), because main's argv holds them in the ANSI code
// page, which loses every character outside it (a folder named in Chinese);
// elsewhere argv is taken as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace platform
