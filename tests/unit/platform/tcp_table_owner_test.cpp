// The peer check's reading of the Windows TCP table: only the established
// row of the peer's end (bound to the peer's address, connected to ours)
// names an owner pid, and pid 0 (the idle process, and what Wine reports
// for every socket) names none. Rows as GetExtendedTcpTable fills them in.
#include <gtest/gtest.h>

#include <vector>

#include "platform/socket_owner_answers.h"

namespace platform {
namespace {

TcpEndpoint Loopback(uint16_t port) {
  TcpEndpoint e;
  e.address[0] = 127;
  e.address[3] = 1;
  e.port = port;
  return e;
}

TcpEndpoint MappedLoopback(uint16_t port) {
  TcpEndpoint e;
  e.family = IpFamily::V6;
  e.address[10] = e.address[11] = 0xFF;
  e.address[12] = 127;
  e.address[15] = 1;
  e.port = port;
  return e;
}

// The agent on 127.0.0.1:53247, the client on 127.0.0.1:55656, as the
// table's 32-bit fields hold them on a little-endian machine: the address
// bytes 7F 00 00 01 and each port's two bytes in network order.
constexpr uint32_t kLoopbackField = 0x0100007F;
constexpr uint32_t kAgentPortField = 0xFFCF;   // 53247 = 0xCFFF
constexpr uint32_t kClientPortField = 0x68D9;  // 55656 = 0xD968
constexpr uint32_t kEstablished = 5, kListen = 2, kTimeWait = 11, kCloseWait = 8;
const TcpEndpoint kClient = Loopback(55656), kAgent = Loopback(53247);

TcpTableRowV4 ClientRow(uint32_t state, uint32_t pid, uint32_t clientPort = kClientPortField) {
  return {state, kLoopbackField, clientPort, kLoopbackField, kAgentPortField, pid};
}

TEST(TcpTableOwner, OnlyTheEstablishedRowOfThePeersEndNamesAnOwner) {
  const TcpTableRowV4 listener{kListen, kLoopbackField, kAgentPortField, 0, 0, 5120};
  const TcpTableRowV4 agentEnd{kEstablished, kLoopbackField, kAgentPortField, kLoopbackField, kClientPortField, 5120};
  struct Case {
    const char* what;
    std::vector<TcpTableRowV4> rows;
    std::optional<uint32_t> pid;
    bool listed;  // the row is there, whatever its owner: no IPv6 table to read
  };
  const Case cases[] = {
      {"established, held by pid 7340", {listener, agentEnd, ClientRow(kEstablished, 7340)}, 7340, true},
      {"pid 0, as Wine lists every socket", {listener, agentEnd, ClientRow(kEstablished, 0)}, std::nullopt, true},
      {"TIME_WAIT", {listener, agentEnd, ClientRow(kTimeWait, 7340)}, std::nullopt, false},
      {"closing", {listener, agentEnd, ClientRow(kCloseWait, 7340)}, std::nullopt, false},
      {"only the agent's own end is listed", {listener, agentEnd}, std::nullopt, false},
      // The upper half of a port field is not defined; only the low 16 bits count.
      {"stray bits above the port", {ClientRow(kEstablished, 7340, 0xABCD0000u | kClientPortField)}, 7340, true},
      {"another client's connection", {ClientRow(kEstablished, 99, 0x409C /* 40000 */)}, std::nullopt, false},
      // An old connection of the same address pair in TIME_WAIT does not hide the live one.
      {"TIME_WAIT before the live row", {ClientRow(kTimeWait, 0), ClientRow(kEstablished, 7340)}, 7340, true},
      {"an empty table", {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OwnerPidInTcpTable(std::span<const TcpTableRowV4>(c.rows), kClient, kAgent), c.pid);
    EXPECT_EQ(ConnectionInTcpTable(std::span<const TcpTableRowV4>(c.rows), kClient, kAgent), c.listed);
  }
  // The byte order matters: a port read the other way round is another port.
  const std::vector<TcpTableRowV4> swapped{ClientRow(kEstablished, 7340, 0xD968)};
  EXPECT_EQ(OwnerPidInTcpTable(std::span<const TcpTableRowV4>(swapped), kClient, kAgent), std::nullopt);
}

TEST(TcpTableOwner, IPv6TableWithAMappedAddressAndFamiliesKeptApart) {
  TcpTableRowV6 row;
  row.localAddr = MappedLoopback(0).address;
  row.remoteAddr = MappedLoopback(0).address;
  row.localPort = kClientPortField;
  row.remotePort = kAgentPortField;
  row.state = kEstablished;
  row.owningPid = 7340;
  const std::vector<TcpTableRowV6> rows{row};
  const std::span<const TcpTableRowV6> table(rows);
  EXPECT_EQ(OwnerPidInTcpTable(table, MappedLoopback(55656), MappedLoopback(53247)), 7340u);
  EXPECT_EQ(OwnerPidInTcpTable(table, MappedLoopback(53247), MappedLoopback(55656)), std::nullopt);
  // IPv4 endpoints never match IPv6 rows, nor the other way round.
  EXPECT_EQ(OwnerPidInTcpTable(table, kClient, kAgent), std::nullopt);
  const std::vector<TcpTableRowV4> v4{ClientRow(kEstablished, 7340)};
  EXPECT_EQ(OwnerPidInTcpTable(std::span<const TcpTableRowV4>(v4), MappedLoopback(55656), MappedLoopback(53247)),
            std::nullopt);
}

}  // namespace
}  // namespace platform
