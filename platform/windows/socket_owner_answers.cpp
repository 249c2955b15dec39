#include "platform/socket_owner_answers.h"

#include <cstring>

namespace platform {
namespace {

// The table keeps ports in network byte order in the low 16 bits of a
// 32-bit field (the upper bits are not defined).
uint16_t TablePort(uint32_t field) {
  const auto low = static_cast<uint16_t>(field & 0xFFFFu);
  return static_cast<uint16_t>((low >> 8) | (low << 8));
}

// An IPv4 address field as the table holds it: the four bytes in network
// order, as they lie in memory.
bool SameV4Address(uint32_t field, const TcpEndpoint& e) { return std::memcmp(&field, e.address.data(), 4) == 0; }

bool SameV6Address(const std::array<uint8_t, 16>& field, const TcpEndpoint& e) {
  return std::memcmp(field.data(), e.address.data(), 16) == 0;
}

std::optional<uint32_t> Owner(uint32_t state, uint32_t pid) {
  if (state != kTcpTableEstablished || pid == 0) return std::nullopt;
  return pid;
}

const TcpTableRowV4* FindRow(std::span<const TcpTableRowV4> rows, const TcpEndpoint& self, const TcpEndpoint& other) {
  if (self.family != IpFamily::V4 || other.family != IpFamily::V4) return nullptr;
  for (const auto& row : rows) {
    if (TablePort(row.localPort) == self.port && TablePort(row.remotePort) == other.port &&
        SameV4Address(row.localAddr, self) && SameV4Address(row.remoteAddr, other) && row.state == kTcpTableEstablished)
      return &row;
  }
  return nullptr;
}

const TcpTableRowV6* FindRow(std::span<const TcpTableRowV6> rows, const TcpEndpoint& self, const TcpEndpoint& other) {
  if (self.family != IpFamily::V6 || other.family != IpFamily::V6) return nullptr;
  for (const auto& row : rows) {
    if (TablePort(row.localPort) == self.port && TablePort(row.remotePort) == other.port &&
        SameV6Address(row.localAddr, self) && SameV6Address(row.remoteAddr, other) && row.state == kTcpTableEstablished)
      return &row;
  }
  return nullptr;
}

}  // namespace

std::optional<uint32_t> OwnerPidInTcpTable(std::span<const TcpTableRowV4> rows, const TcpEndpoint& self,
                                           const TcpEndpoint& other) {
  const TcpTableRowV4* row = FindRow(rows, self, other);
  return row ? Owner(row->state, row->owningPid) : std::nullopt;
}

std::optional<uint32_t> OwnerPidInTcpTable(std::span<const TcpTableRowV6> rows, const TcpEndpoint& self,
                                           const TcpEndpoint& other) {
  const TcpTableRowV6* row = FindRow(rows, self, other);
  return row ? Owner(row->state, row->owningPid) : std::nullopt;
}

bool ConnectionInTcpTable(std::span<const TcpTableRowV4> rows, const TcpEndpoint& self, const TcpEndpoint& other) {
  return FindRow(rows, self, other) != nullptr;
}

}  // namespace platform
