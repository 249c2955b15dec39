// SHA-256 fingerprints of the certificates in a PEM text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace deploy {

// Lower-case hex of the SHA-256 of each certificate's DER, in the order of
// the text; other PEM blocks and text between them are passed over.
std::vector<std::string> PemFingerprints(std::string_view pem);

}  // namespace deploy
