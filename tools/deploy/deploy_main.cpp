// ZynKolvarDeploy init DIR [--origin-suffix S] [--home-issuer CODE]
// Makes a complete deployment for ZynKolvarAgent.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "browser_trust.h"
#include "deployment_writer.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: ZynKolvarDeploy init DIR [--origin-suffix S] [--home-issuer CODE]\n");
  return 2;
}

bool AllDigits(const std::string& s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto trust = deploy::RunBrowserTrustCommand(argc, argv)) return *trust;
  if (argc < 3 || std::strcmp(argv[1], "init") != 0) return Usage();
  deploy::DeploymentOptions options;
  options.dir = argv[2];
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--origin-suffix") == 0 && i + 1 < argc)
      options.originSuffix = argv[++i];
    else if (std::strcmp(argv[i], "--home-issuer") == 0 && i + 1 < argc)
      options.homeIssuer = argv[++i];
    else
      return Usage();
  }
  if (options.originSuffix.size() != 19 || options.originSuffix[0] != '.') {
    std::fprintf(stderr, "ZynKolvarDeploy: --origin-suffix must be 19 characters beginning with \".\"\n");
    return 2;
  }
  if (options.homeIssuer.size() != 8 || !AllDigits(options.homeIssuer)) {
    std::fprintf(stderr, "ZynKolvarDeploy: --home-issuer must be 8 digits\n");
    return 2;
  }
  std::string error;
  if (!deploy::WriteDeployment(options, error)) {
    std::fprintf(stderr, "ZynKolvarDeploy: %s\n", error.c_str());
    return 1;
  }
  std::printf("deployment written to %s\n  trust this CA in the browser: %s/tls/ca.pem\n", options.dir.c_str(),
              options.dir.c_str());
  return 0;
}
