// The peer check's reading of the kernel's answers: only an established
// socket held by a process names an owner; the placeholder user 0 of a
// socket in TIME_WAIT, or of one its process has closed, never reads as
// root's. Fixtures as the kernel writes them, then the real kernel.
#include "platform/socket_owner_answers.h"

#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/peer_owner.h"
#include "platform/tcp_socket.h"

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

// The agent listens on 127.0.0.1:53247 (0xCFFF); the client's port is 55656 (0xD968).
const TcpEndpoint kClient = Loopback(55656), kAgent = Loopback(53247);

constexpr char kTitles[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
// Lines of /proc/net/tcp: the listener, the agent's end of the connection,
// and the client's end in the state the case names.
constexpr char kListener[] =
    "   0: 0100007F:CFFF 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 6200 1 "
    "00000000d0c77b13 100 0 0 10 0\n";
constexpr char kAgentEnd[] =
    "  38: 0100007F:CFFF 0100007F:D968 01 00000000:00000000 00:00000000 00000000     0        0 113083 1 "
    "0000000063add748 20 0 0 10 -1\n";

std::string ClientLine(const char* state, const char* uid, const char* inode) {
  return std::string(" 152: 0100007F:D968 0100007F:CFFF ") + state + " 00000000:00000000 03:0000175C 00000000  " + uid +
         "        0 " + inode + " 3 0000000020261160\n";
}

TEST(ProcTableOwner, OnlyAnEstablishedSocketHeldByAProcessNamesItsOwner) {
  struct Case {
    const char* what;
    std::string client;
    std::optional<uint32_t> owner;
  };
  const Case cases[] = {
      {"established, held by user 1000", ClientLine("01", "1000", "113082"), 1000},
      {"established, held by root", ClientLine("01", "0", "113082"), 0},
      {"closed by its process: FIN_WAIT2 with the placeholder owner", ClientLine("05", "0", "0"), std::nullopt},
      {"TIME_WAIT with the placeholder owner", ClientLine("06", "0", "0"), std::nullopt},
      {"established but held by no process", ClientLine("01", "0", "0"), std::nullopt},
      {"closing, still held", ClientLine("08", "1000", "113082"), std::nullopt},
      {"no such line: only the agent's own end is listed", "", std::nullopt},
      {"a line cut short", " 152: 0100007F:D968 0100007F:CFFF 01 00000000:00000000 00:00000000 00000000  1000\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string table = std::string(kTitles) + kListener + kAgentEnd + c.client;
    EXPECT_EQ(OwnerInProcTable(table, kClient, kAgent), c.owner);
  }
  // An old connection of the same address pair waiting in TIME_WAIT does not
  // hide the live one after it.
  std::string both = std::string(kTitles) + ClientLine("06", "0", "0") + ClientLine("01", "1000", "113082");
  EXPECT_EQ(OwnerInProcTable(both, kClient, kAgent), 1000u);
  EXPECT_EQ(OwnerInProcTable("", kClient, kAgent), std::nullopt);
}

TEST(ProcTableOwner, IPv6TableWithAMappedAddress) {
  const std::string table =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   1: 0000000000000000FFFF00000100007F:D968 0000000000000000FFFF00000100007F:CFFF 01 00000000:00000000 "
      "00:00000000 00000000  1000        0 47866 1 0000000091bc7e0e 20 0 0 10 -1\n";
  EXPECT_EQ(OwnerInProcTable(table, MappedLoopback(55656), MappedLoopback(53247)), 1000u);
  EXPECT_EQ(OwnerInProcTable(table, MappedLoopback(53247), MappedLoopback(55656)), std::nullopt);
}

// One SOCK_DIAG_BY_FAMILY message as the kernel answers it.
std::vector<uint8_t> DiagMessage(const TcpEndpoint& self, const TcpEndpoint& other, uint8_t state, uint32_t uid,
                                 uint32_t inode) {
  struct {
    nlmsghdr header;
    inet_diag_msg msg;
  } m{};
  m.header.nlmsg_len = sizeof m;
  m.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  m.msg.idiag_family = self.family == IpFamily::V4 ? AF_INET : AF_INET6;
  m.msg.idiag_state = state;
  size_t length = self.family == IpFamily::V4 ? 4 : 16;
  m.msg.id.idiag_sport = htons(self.port);
  m.msg.id.idiag_dport = htons(other.port);
  std::memcpy(m.msg.id.idiag_src, self.address.data(), length);
  std::memcpy(m.msg.id.idiag_dst, other.address.data(), length);
  m.msg.idiag_uid = uid;
  m.msg.idiag_inode = inode;
  std::vector<uint8_t> bytes(sizeof m);
  std::memcpy(bytes.data(), &m, sizeof m);
  return bytes;
}

std::vector<uint8_t> ErrorMessage(int error) {
  struct {
    nlmsghdr header;
    nlmsgerr error;
  } m{};
  m.header.nlmsg_len = sizeof m;
  m.header.nlmsg_type = NLMSG_ERROR;
  m.error.error = -error;
  std::vector<uint8_t> bytes(sizeof m);
  std::memcpy(bytes.data(), &m, sizeof m);
  return bytes;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DiagnosticsOwner, OnlyAnEstablishedSocketHeldByAProcessNamesItsOwner) {
  const auto live = DiagMessage(kClient, kAgent, TCP_ESTABLISHED, 1000, 113082);
  std::vector<uint8_t> cut(live.begin(), live.end() - 8);
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
    std::optional<uint32_t> owner;
  };
  const Case cases[] = {
      {"established, held by user 1000", live, 1000},
      {"TIME_WAIT with the placeholder owner", DiagMessage(kClient, kAgent, TCP_TIME_WAIT, 0, 0), std::nullopt},
      {"closed by its process: FIN_WAIT2", DiagMessage(kClient, kAgent, TCP_FIN_WAIT2, 0, 0), std::nullopt},
      {"established but held by no process", DiagMessage(kClient, kAgent, TCP_ESTABLISHED, 0, 0), std::nullopt},
      {"the agent's own end, not the peer's", DiagMessage(kAgent, kClient, TCP_ESTABLISHED, 0, 113083), std::nullopt},
      {"another client's socket first, then the peer's",
       Join(DiagMessage(Loopback(40000), kAgent, TCP_ESTABLISHED, 0, 9), live), 1000},
      {"no such socket (ENOENT)", ErrorMessage(ENOENT), std::nullopt},
      {"a message cut short", cut, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OwnerInDiagnosticsAnswer(c.answer, kClient, kAgent), c.owner);
  }
}

// The real kernel: a connected client is its user's; once it has closed its
// end the peer check knows no owner, although the kernel still lists the
// socket (with user 0).
TEST(LoopbackPeerOwner, ALiveClientIsItsUsersAClosedOneHasNoOwner) {
  Socket listener;
  uint16_t port = 0;
  for (uint16_t candidate = 54400; candidate < 54500 && port == 0; ++candidate)
    if (ListenOnLoopback(candidate, listener) == ListenResult::Ok) port = candidate;
  ASSERT_NE(port, 0);
  Socket client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  Socket accepted = Accept(listener);
  ASSERT_TRUE(accepted.valid());
  EXPECT_EQ(LoopbackPeerOwner(accepted), CurrentUserId());

  client.Close();
  // The client's FIN has arrived once the accepted end reads the end of the stream.
  pollfd p{accepted.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char byte;
  ASSERT_EQ(recv(accepted.fd(), &byte, 1, 0), 0);
  EXPECT_EQ(LoopbackPeerOwner(accepted), std::nullopt);
}

}  // namespace
}  // namespace platform
