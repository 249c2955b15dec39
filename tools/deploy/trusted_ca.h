// The CA that `trust` puts into the browsers' stores: read once from a
// folder of the user's own and judged before any store sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/own_folder.h"

namespace deploy {

struct TrustedCa {
  std::string pem;          // the certificate as checked, the only one a store is given
  std::string der;          // the same certificate in DER
  std::string fingerprint;  // lower-case hex SHA-256
  std::string subject;      // DER
  std::string nickname;     // kCaNicknamePrefix and the fingerprint's first 16 hex digits
};

// Reads name from folder and judges it: one certificate, a CA of ours that
// passes the identity's own test (CaProblem), and, when expected is given,
// the one of that SHA-256 fingerprint (what `identity` printed). Nothing,
// with the reason on stderr, otherwise.
std::optional<TrustedCa> LoadTrustedCa(const platform::OwnFolder& folder, const std::string& name,
                                       const std::optional<std::string>& expected);

// A fingerprint as written (hex pairs, colons allowed) in lower-case hex
// without colons.
std::string FingerprintHex(std::string_view text);

}  // namespace deploy
