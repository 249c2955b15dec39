// A local certificate authority made for one deployment: name-constrained
// to 127.0.0.1 and localhost, used once to sign the agent's certificate and
// then forgotten, so a browser that trusts it trusts nothing else.
#pragma once

#include <string>

namespace deploy {

struct TlsMaterial {
  std::string caPem;         // the CA certificate, for browsers' trust stores
  std::string serverPem;     // the agent's certificate for 127.0.0.1 and localhost
  std::string serverKeyPem;  // its private key (PKCS#8 PEM)
};

// False with a message on failure.
bool MakeTlsMaterial(TlsMaterial& out, std::string& error);

}  // namespace deploy
