// The command line of the browser-trust commands, the same on every system.
#include <cstdio>
#include <cstring>
#include <string>

#include "browser_trust.h"
#include "trusted_ca.h"

namespace deploy {

namespace fs = std::filesystem;

std::optional<int> RunBrowserTrustCommand(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string command = argv[1];
  if (command != "trust" && command != "untrust" && command != "remove-user") return std::nullopt;
  std::optional<fs::path> ca, appData;
  std::optional<std::string> fingerprint;
  bool malformed = argc % 2 != 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string value = argv[i + 1];
    if (std::strcmp(argv[i], "--ca") == 0 && command == "trust" && !ca)
      ca = value;
    else if (std::strcmp(argv[i], "--fingerprint") == 0 && command == "trust" && !fingerprint)
      fingerprint = value;
    else if (std::strcmp(argv[i], "--appdata") == 0 && command != "trust" && !appData)
      appData = value;
    else
      malformed = true;
    malformed = malformed || value.empty();
  }
  if (fingerprint && FingerprintHex(*fingerprint).size() != 64) malformed = true;
  if (command == "trust" && (malformed || !ca)) {
    std::fprintf(stderr, "usage: ZynKolvarDeploy trust --ca CA_PEM [--fingerprint SHA256]\n");
    return 2;
  }
  if (malformed) {
    std::fprintf(stderr, "usage: ZynKolvarDeploy %s [--appdata DIR]\n", command.c_str());
    return 2;
  }
  if (command == "trust") return TrustCa(*ca, fingerprint);
  return command == "untrust" ? Untrust(appData) : RemoveUser(appData);
}

}  // namespace deploy
