// The current user's store of trusted root certificates: on Windows the
// CurrentUser "Root" system store, which Chrome, Edge and the other Chromium
// browsers use through the system's chain engine and which Firefox (120 and
// later, security.enterprise_roots.enabled) reads at its start. Windows asks
// the user to confirm each certificate added to or deleted from it; the
// calls below wait for that answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

// The DER of every certificate the store shows (the user's own roots and
// those it inherits from the machine). False with a message when the store
// cannot be opened.
bool ListUserRoots(std::vector<std::vector<uint8_t>>& out, std::string& error);

// Adds the certificate (DER) under friendlyName (UTF-8), the name the
// certificate manager shows; a certificate already there is left as it is.
// False with a message when it could not be added (the user declined, for
// one).
bool AddUserRoot(std::span<const uint8_t> der, const std::string& friendlyName, std::string& error);

// Deletes the certificate of exactly this DER from the user's own roots.
// True when it is gone (or was not there).
bool DeleteUserRoot(std::span<const uint8_t> der, std::string& error);

}  // namespace platform
