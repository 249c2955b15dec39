// Hexadecimal text <-> bytes for profiles, the APDU log and the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zk::vcard {

// Upper-case hex, two characters per byte, no separators.
std::string ToHex(std::span<const uint8_t> bytes);

// Accepts upper- and lower-case digits; blanks and ':' between byte pairs are
// skipped. Nothing on an odd number of digits or any other character.
std::optional<std::vector<uint8_t>> FromHex(std::string_view text);

}  // namespace zk::vcard
