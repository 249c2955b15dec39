// Writes a complete deployment folder: agent.conf, tls/ and bank/.
#pragma once

#include <filesystem>
#include <string>

namespace deploy {

struct DeploymentOptions {
  std::filesystem::path dir;
  std::string originSuffix = ".zyn-demo.localhost";
  std::string homeIssuer = "99800000";  // the demo card's issuer bank
};

// False with a message naming what failed.
bool WriteDeployment(const DeploymentOptions& options, std::string& error);

}  // namespace deploy
