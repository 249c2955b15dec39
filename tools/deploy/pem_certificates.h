// The certificates in a PEM text, as far as trust-store upkeep needs them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace deploy {

struct PemCertificate {
  std::string sha256;   // lower-case hex of the SHA-256 of the DER
  std::string subject;  // DER of the subject name
};

// Every certificate of the text, in order; other PEM blocks and text between
// them are passed over.
std::vector<PemCertificate> ReadPemCertificates(std::string_view pem);

}  // namespace deploy
