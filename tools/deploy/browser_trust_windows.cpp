// Chrome, Edge and the other Chromium browsers on Windows, and Firefox since
// version 120, read the Windows certificate store rather than NSS
// databases. This kit does not keep the agent's CA there yet: the trust
// commands say so and change nothing, so that the agent serves on and
// reports that the browsers may not trust its identity.
#include <cstdio>
#include <cstring>

#include "browser_trust.h"

namespace deploy {
namespace {

int NotKeptHere(const char* command) {
  std::fprintf(stderr,
               "%s: the browsers on Windows read the Windows certificate store, which this version of the kit "
               "does not keep; nothing changed\n",
               command);
  return 1;
}

}  // namespace

std::optional<int> RunBrowserTrustCommand(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  for (const char* command : {"trust", "untrust", "remove-user"})
    if (std::strcmp(argv[1], command) == 0) return NotKeptHere(command);
  return std::nullopt;
}

int TrustCa(const std::filesystem::path&, const std::optional<std::string>&) { return NotKeptHere("trust"); }
int Untrust(const std::optional<std::filesystem::path>&) { return NotKeptHere("untrust"); }
int RemoveUser(const std::optional<std::filesystem::path>&) { return NotKeptHere("remove-user"); }

}  // namespace deploy
