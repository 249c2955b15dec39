// The certificates in a PEM text (or one in DER), as far as trust-store
// upkeep needs them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace deploy {

struct PemCertificate {
  std::string sha256;   // lower-case hex of the SHA-256 of the DER
  std::string subject;  // DER of the subject name
  std::string der;      // the whole certificate
};

// Every certificate of the text, in order; other PEM blocks and text between
// them are passed over.
std::vector<PemCertificate> ReadPemCertificates(std::string_view pem);

// The certificate whose DER is exactly these bytes, or nothing.
std::optional<PemCertificate> ReadDerCertificate(std::span<const uint8_t> der);

}  // namespace deploy
