/*
 * Picks the owner of one TCP connection out of a netlink diagnostics reply or the text of a
 * /proc/net table. Both parsers work on data the caller has already fetched and make no system
 * calls for it. They accept an entry under the same conditions: both addresses and ports match
 * exactly, the state is established and the inode is not zero. Damaged or cut input ends in an
 * empty result.
 */
#include "platform/socket_owner_answers.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

size_t AddressLength(const TcpEndpoint& e) { return e.family == IpFamily::V4 ? 4 : 16; }

uint8_t FamilyCode(const TcpEndpoint& e) { return e.family == IpFamily::V4 ? AF_INET : AF_INET6; }

// /proc/net/tcp prints each address as the hexadecimal of its 32-bit words
// as stored, and the port in host order.
std::string ProcAddress(const TcpEndpoint& e) {
  char text[16];
  std::string out;
  for (size_t i = 0; i < AddressLength(e); i += 4) {
    uint32_t word;
    std::memcpy(&word, e.address.data() + i, 4);
    std::snprintf(text, sizeof text, "%08X", word);
    out += text;
  }
  std::snprintf(text, sizeof text, ":%04X", e.port);
  return out + text;
}

// The next blank-separated field of line from at, or an empty view.
std::string_view NextField(std::string_view line, size_t& at) {
  size_t begin = line.find_first_not_of(" \t", at);
  // At the end of the line at stays there, so further calls keep returning empty views and a short
  // line needs no special case.
  if (begin == std::string_view::npos) {
    at = line.size();
    return {};
  }
  size_t end = line.find_first_of(" \t", begin);
  if (end == std::string_view::npos) end = line.size();
  at = end;
  return line.substr(begin, end - begin);
}

// A decimal or hexadecimal field read whole; nothing for anything else.
std::optional<unsigned long> Number(std::string_view field, int base) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so a longer field cannot be
  // valid.
  if (field.empty() || field.size() > 20) return std::nullopt;
  std::string text(field);
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, base);
  // strtoul would accept a sign and turn "-1" into a huge number, so signs are refused.
  if (*end != '\0' || text[0] == '-' || text[0] == '+') return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint32_t> OwnerInDiagnosticsAnswer(std::span<const uint8_t> answer, const TcpEndpoint& self,
                                                 const TcpEndpoint& other) {
  const size_t length = AddressLength(self);
  size_t at = 0;
  while (answer.size() - at >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    // Headers are copied out because the bytes of a span need not be aligned for the struct.
    std::memcpy(&header, answer.data() + at, sizeof header);
    // A length below the header size could keep the loop in place, and one beyond the remaining
    // bytes would read past the end.
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > answer.size() - at) break;
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && header.nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      inet_diag_msg m;
      std::memcpy(&m, answer.data() + at + NLMSG_HDRLEN, sizeof m);
      // Ports in the message are in network order, hence htons on our host-order values. The
      // addresses are compared over 4 or 16 bytes, depending on the family.
      if (m.idiag_family == FamilyCode(self) && m.id.idiag_sport == htons(self.port) &&
          m.id.idiag_dport == htons(other.port) && std::memcmp(m.id.idiag_src, self.address.data(), length) == 0 &&
          std::memcmp(m.id.idiag_dst, other.address.data(), length) == 0) {
        // An entry with inode 0 has no open socket behind it; its uid would read as 0, the root
        // user.
        if (m.idiag_state == TCP_ESTABLISHED && m.idiag_inode != 0) return m.idiag_uid;
      }
    }
    // Messages start at 4-byte steps, but the last may lack its padding: a length of 17 with 17
    // bytes left moves at to 20. The check after it stops there, since the unsigned subtraction in
    // the loop condition would wrap.
    at += NLMSG_ALIGN(header.nlmsg_len);
    if (at > answer.size()) break;
  }
  return std::nullopt;
}

std::optional<uint32_t> OwnerInProcTable(std::string_view table, const TcpEndpoint& self, const TcpEndpoint& other) {
  const std::string local = ProcAddress(self), remote = ProcAddress(other);
  // The established state as /proc/net/tcp writes it (two hex digits).
  char established[4];
  std::snprintf(established, sizeof established, "%02X", static_cast<unsigned>(TCP_ESTABLISHED));
  // lineStart is the position of the newline before the next line, not of its first character. A
  // table without a newline has no entries and skips the loop.
  size_t lineStart = table.find('\n');  // the first line holds the column titles
  while (lineStart != std::string_view::npos && lineStart < table.size()) {
    size_t lineEnd = table.find('\n', lineStart + 1);
    std::string_view line = table.substr(
        lineStart + 1, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart - 1);
    lineStart = lineEnd;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    size_t at = 0;
    std::string_view fields[10];
    // Counting from 0, the fields used are 1 and 2 for the addresses, 3 for the state, 7 for the
    // uid and 9 for the inode. Missing ones are empty and fail the checks.
    for (auto& field : fields) field = NextField(line, at);
    if (fields[1] != local || fields[2] != remote) continue;
    auto uid = Number(fields[7], 10);
    auto inode = Number(fields[9], 10);
    if (fields[3] == established && uid && inode && *inode != 0) return static_cast<uint32_t>(*uid);
  }
  return std::nullopt;
}

}  // namespace platform
