/*
 * Splits a raw command into header, data and Ne without keeping any state, with a separate branch
 * per protocol because the byte after the header is read differently in T=0 and T=1.
 */
#include "command_apdu.h"

namespace zk::vcard {

std::optional<CommandApdu> ParseCommandApdu(std::span<const uint8_t> bytes, Protocol protocol) {
  if (bytes.size() < 4) return std::nullopt;
  CommandApdu c;
  c.cla = bytes[0];
  c.ins = bytes[1];
  c.p1 = bytes[2];
  c.p2 = bytes[3];
  std::span<const uint8_t> body = bytes.subspan(4);

  if (protocol == Protocol::T0) {
    if (body.empty()) {
      c.ne = 256;
      return c;
    }
    size_t p3 = body[0];
    if (body.size() == 1) {
      c.ne = p3 == 0 ? 256 : static_cast<uint32_t>(p3);
      return c;
    }
    // T=0 has no room for an Le behind the data, so a P3 of 08 must be followed by exactly 8
    // bytes.
    if (p3 == 0 || body.size() != 1 + p3) return std::nullopt;
    c.data.assign(body.begin() + 1, body.end());
    return c;
  }

  if (body.empty()) return c;  // case 1
  if (body.size() == 1) {      // case 2 short
    c.ne = body[0] == 0 ? 256 : body[0];
    return c;
  }
  if (body[0] == 0) {  // extended length: only case 2 (00 Le1 Le2) is served
    if (body.size() != 3) return std::nullopt;
    // High byte first: 00 01 2C gives Ne 300.
    uint32_t le = static_cast<uint32_t>(body[1] << 8 | body[2]);
    c.ne = le == 0 ? 65536 : le;
    c.extendedLe = true;
    return c;
  }
  size_t lc = body[0];
  // The total length alone tells case 3 from case 4: after Lc 02 come either 2 or 3 bytes.
  if (body.size() == 1 + lc) {  // case 3
    c.data.assign(body.begin() + 1, body.end());
    return c;
  }
  if (body.size() == 2 + lc) {  // case 4
    c.data.assign(body.begin() + 1, body.begin() + 1 + static_cast<std::ptrdiff_t>(lc));
    c.ne = body.back() == 0 ? 256 : body.back();
    return c;
  }
  return std::nullopt;
}

}  // namespace zk::vcard
