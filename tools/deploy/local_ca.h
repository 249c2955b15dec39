// A local certificate authority made for one user (or one deployment):
// name-constrained to 127.0.0.1 and localhost, used once to sign the agent's
// certificate and then forgotten, so a browser that trusts it trusts
// nothing else.
#pragma once

#include <string>
#include <string_view>

namespace deploy {

inline constexpr long kDefaultIdentityDays = 397;  // what browsers accept for a server certificate
// A CA's subject: O=kCaOrganization, CN=kCaCommonName and a space and
// kCaSubjectRandomBytes random bytes in lower-case hex, so that no two CAs
// share a subject. CAs made by earlier versions have the plain
// kCaCommonName; they are judged like the others and are ours as well.
inline constexpr char kCaOrganization[] = "ZynKolvar deployment";
inline constexpr char kCaCommonName[] = "ZynKolvar local agent CA";
inline constexpr size_t kCaSubjectRandomBytes = 8;

struct TlsMaterial {
  std::string caPem;         // the CA certificate, for browsers' trust stores
  std::string serverPem;     // the agent's certificate for 127.0.0.1 and localhost
  std::string serverKeyPem;  // its private key (PKCS#8 PEM)
};

// The CA and the agent's certificate are valid for `days` from now. False
// with a message on failure.
bool MakeTlsMaterial(TlsMaterial& out, std::string& error, long days = kDefaultIdentityDays);

// Whether the DER of a subject name is that of a CA of ours, old or new.
bool IsOurCaSubject(std::string_view subjectDer);

// Why the PEM text's (first) certificate is not a CA of ours, or an empty
// text: our subject, self-signed, a CA, and a critical name constraint that
// permits exactly 127.0.0.1/32 and localhost.
std::string CaProblem(const std::string& caPem);

// Why the material cannot serve for at least `minDaysLeft` more days, or an
// empty text: every part must parse, the key must be the certificate's, the
// certificate must be ours for 127.0.0.1 and signed by the CA, and the CA
// must be one of ours (CaProblem).
std::string MaterialProblem(const TlsMaterial& material, long minDaysLeft);

// The first certificate of a PEM text written afresh as PEM (nothing else
// of the text), or an empty text.
std::string FirstCertificatePem(const std::string& pem);

// SHA-256 of the certificate's DER as upper-case hex pairs joined by ":"
// (as `openssl x509 -noout -fingerprint -sha256` prints it), or an empty
// text when the PEM holds no certificate.
std::string Sha256Fingerprint(const std::string& certificatePem);

}  // namespace deploy
