#include "platform/program_arguments.h"

#include <windows.h>

#include <shellapi.h>

#include "wide_text.h"

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (!wide) {
    // Not expected; the narrow arguments are better than none.
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
  }
  for (int i = 1; i < count; ++i) out.push_back(win::Narrow(wide[i]));
  LocalFree(wide);
  return out;
}

}  // namespace platform
