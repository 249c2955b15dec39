/*
 * Reads a CA file once and lets it through only after a chain of checks. LoadTrustedCa works on
 * that single read throughout, so the certificate it returns is the one it judged, even if the
 * file changes meanwhile. The first failed check prints its reason and ends the load.
 */
#include "trusted_ca.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "browser_trust.h"
#include "local_ca.h"
#include "pem_certificates.h"
#include "platform/path_text.h"

namespace deploy {
namespace {

constexpr size_t kNicknameHexDigits = 16;
constexpr size_t kMostCaFileBytes = 65536;

}  // namespace

// "AB:CD" becomes "abcd"; other characters are kept, not refused.
std::string FingerprintHex(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ':') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<TrustedCa> LoadTrustedCa(const platform::OwnFolder& folder, const std::string& name,
                                       const std::optional<std::string>& expected) {
  const std::string file = platform::PathText(folder.Path() / name);
  std::vector<uint8_t> bytes;
  if (folder.ReadFile(name, bytes, kMostCaFileBytes) != platform::ReadResult::Ok) {
    std::fprintf(stderr, "trust: cannot read %s\n", file.c_str());
    return std::nullopt;
  }
  std::string text(bytes.begin(), bytes.end());
  auto certificates = ReadPemCertificates(text);
  // CaProblem looks at the first certificate only, so a second one would go unjudged.
  if (certificates.size() != 1) {
    std::fprintf(stderr, "trust: %s holds %s\n", file.c_str(),
                 certificates.empty() ? "no PEM certificate" : "more than one certificate");
    return std::nullopt;
  }
  if (std::string problem = CaProblem(text); !problem.empty()) {
    std::fprintf(stderr, "trust: %s: %s; not trusted\n", file.c_str(), problem.c_str());
    return std::nullopt;
  }
  const auto& ca = certificates[0];
  if (expected && FingerprintHex(*expected) != ca.sha256) {
    std::fprintf(stderr, "trust: %s is not the CA of SHA-256 %s; not trusted\n", file.c_str(), expected->c_str());
    return std::nullopt;
  }
  // The PEM is written afresh from the parsed certificate, so other text in the file is not passed
  // on.
  return TrustedCa{FirstCertificatePem(text), ca.der, ca.sha256, ca.subject,
                   std::string(kCaNicknamePrefix) + " " + ca.sha256.substr(0, kNicknameHexDigits)};
}

}  // namespace deploy
