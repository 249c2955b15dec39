// The command line of the browser-trust commands, the same on every system.
#include <cstdio>
#include <string>

#include "browser_trust.h"
#include "platform/path_text.h"
#include "trusted_ca.h"

namespace deploy {

namespace fs = std::filesystem;

std::optional<int> RunBrowserTrustCommand(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& command = args[0];
  if (command != "trust" && command != "untrust" && command != "remove-user") return std::nullopt;
  std::optional<fs::path> ca, appData;
  std::optional<std::string> fingerprint;
  bool malformed = args.size() % 2 == 0;
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    const std::string& value = args[i + 1];
    if (args[i] == "--ca" && command == "trust" && !ca)
      ca = platform::PathFromUtf8(value);
    else if (args[i] == "--fingerprint" && command == "trust" && !fingerprint)
      fingerprint = value;
    else if (args[i] == "--appdata" && command != "trust" && !appData)
      appData = platform::PathFromUtf8(value);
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
