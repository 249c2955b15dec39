// A command APDU as the card receives it through vpcd, split into header,
// command data and the expected length Ne, by the rules of the transport:
//   T=1: ISO 7816-4 short cases 1..4, and case 2 with an extended Le
//        (00 Le1 Le2, "00 00 00" meaning 65536);
//   T=0: CLA INS P1 P2 [P3 [data]]: with data P3 is Lc, without it P3 is Le
//        (00 meaning 256); a 4-byte command counts as P3 = 00.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "card_profile.h"

namespace zk::vcard {

struct CommandApdu {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  std::vector<uint8_t> data;
  // Ne; nullopt when the command carries no Le field (T=1 cases 1 and 3).
  std::optional<uint32_t> ne;
  bool extendedLe = false;
};

// Nothing when the bytes are no well-formed APDU for the protocol (the card
// answers 6700).
std::optional<CommandApdu> ParseCommandApdu(std::span<const uint8_t> bytes, Protocol protocol);

}  // namespace zk::vcard
