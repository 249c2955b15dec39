// A local certificate authority made for one user (or one deployment):
// name-constrained to 127.0.0.1 and localhost, used once to sign the agent's
// certificate and then forgotten, so a browser that trusts it trusts
// nothing else.
#pragma once

#include <string>

namespace deploy {

inline constexpr long kDefaultIdentityDays = 397;  // what browsers accept for a server certificate
inline constexpr char kCaCommonName[] = "ZynKolvar local agent CA";

struct TlsMaterial {
  std::string caPem;         // the CA certificate, for browsers' trust stores
  std::string serverPem;     // the agent's certificate for 127.0.0.1 and localhost
  std::string serverKeyPem;  // its private key (PKCS#8 PEM)
};

// The CA and the agent's certificate are valid for `days` from now. False
// with a message on failure.
bool MakeTlsMaterial(TlsMaterial& out, std::string& error, long days = kDefaultIdentityDays);

// Why the material cannot serve for at least `minDaysLeft` more days, or an
// empty text: every part must parse, the key must be the certificate's, the
// certificate must be ours for 127.0.0.1 and signed by the CA, and the CA
// must be one of ours (our name, a CA constrained to exactly 127.0.0.1 and
// localhost).
std::string MaterialProblem(const TlsMaterial& material, long minDaysLeft);

// SHA-256 of the certificate's DER as upper-case hex pairs joined by ":"
// (as `openssl x509 -noout -fingerprint -sha256` prints it), or an empty
// text when the PEM holds no certificate.
std::string Sha256Fingerprint(const std::string& certificatePem);

}  // namespace deploy
