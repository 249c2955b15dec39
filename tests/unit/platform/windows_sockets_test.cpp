// The listener's sockets on the real Winsock (under Wine in the tests): the
// port held exclusively, accepting without blocking, WSAPoll with the
// wake-up, and the peer check, which under Wine knows no owner.
#include <gtest/gtest.h>
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <thread>

#include "platform/peer_owner.h"
#include "platform/poller.h"
#include "platform/tcp_socket.h"

namespace platform {
namespace {

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

struct Listening {
  Socket socket;
  uint16_t port = 0;
};

Listening ListenSomewhere() {
  Listening l;
  for (uint16_t candidate = 54400; candidate < 54500 && l.port == 0; ++candidate)
    if (ListenOnLoopback(candidate, l.socket) == ListenResult::Ok) l.port = candidate;
  return l;
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return to;
}

Socket Connect(uint16_t port) {
  Socket client(static_cast<NativeSocket>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  sockaddr_in to = LoopbackAddress(port);
  if (connect(static_cast<SOCKET>(client.fd()), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return Socket();
  return client;
}

bool Readable(NativeSocket s, int timeoutMs) {
  PollItem item{.fd = s, .wantRead = true};
  return Poll(std::span<PollItem>(&item, 1), timeoutMs) == 1 && item.readable;
}

// Something to read, or a hang-up or error that the next read tells
// (WSAPoll reports a peer's close as POLLHUP, poll() as POLLIN).
bool ReadyToRead(NativeSocket s, int timeoutMs) {
  PollItem item{.fd = s, .wantRead = true};
  return Poll(std::span<PollItem>(&item, 1), timeoutMs) == 1 && (item.readable || item.failed);
}

TEST(WindowsListener, HoldsItsPortAgainstAnyOtherBinding) {
  Listening l = ListenSomewhere();
  ASSERT_NE(l.port, 0);
  Socket second;
  EXPECT_EQ(ListenOnLoopback(l.port, second), ListenResult::BindFailed);
  // Not even a socket that asks for address reuse takes the port.
  SOCKET reuse = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL on = TRUE;
  setsockopt(reuse, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in to = LoopbackAddress(l.port);
  EXPECT_NE(bind(reuse, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  closesocket(reuse);
}

TEST(WindowsListener, AcceptsWithoutBlockingAndPollsReadiness) {
  Listening l = ListenSomewhere();
  ASSERT_NE(l.port, 0);
  ASSERT_TRUE(l.socket.SetNonBlocking());
  Socket accepted;
  EXPECT_EQ(AcceptNonBlocking(l.socket, accepted), AcceptResult::NoneWaiting);

  Socket client = Connect(l.port);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(Readable(l.socket.fd(), 10000));
  ASSERT_EQ(AcceptNonBlocking(l.socket, accepted), AcceptResult::Accepted);
  ASSERT_TRUE(accepted.valid());

  // The accepted socket does not block either.
  char byte = 0;
  EXPECT_EQ(recv(static_cast<SOCKET>(accepted.fd()), &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  ASSERT_EQ(send(static_cast<SOCKET>(client.fd()), "x", 1, 0), 1);
  ASSERT_TRUE(Readable(accepted.fd(), 10000));
  EXPECT_EQ(recv(static_cast<SOCKET>(accepted.fd()), &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'x');

  // The client's end of the connection is ours. Windows names its owner;
  // Wine may not (it lists sockets that wineserver holds with owner pid 0),
  // but whatever it names must be us.
  auto owner = LoopbackPeerOwner(accepted);
  if (!UnderWine()) {
    EXPECT_TRUE(owner.has_value());
  }
  if (owner) {
    EXPECT_EQ(owner->text, CurrentUserId().text);
  }
  EXPECT_EQ(CurrentUserId().text.rfind("S-1-", 0), 0u) << CurrentUserId().text;

  // A hang-up wakes the poll; the next read tells the end of the stream.
  client.Close();
  ASSERT_TRUE(ReadyToRead(accepted.fd(), 10000));
  EXPECT_EQ(recv(static_cast<SOCKET>(accepted.fd()), &byte, 1, 0), 0);
}

TEST(WindowsWakeEvent, RaisedFromAnotherThreadEndsAWaitUntilCleared) {
  WakeEvent wake;
  ASSERT_TRUE(wake.valid());
  EXPECT_FALSE(Readable(wake.fd(), 0));
  std::thread raiser([&] { wake.Raise(); });
  EXPECT_TRUE(Readable(wake.fd(), -1));
  raiser.join();
  wake.Raise();  // twice before one clear
  wake.Clear();
  EXPECT_FALSE(Readable(wake.fd(), 0));
}

TEST(WindowsPoll, InvalidItemsAreLeftOutAndNothingToWaitForTimesOut) {
  PollItem none{.fd = kNoSocket, .wantRead = true};
  EXPECT_EQ(Poll(std::span<PollItem>(&none, 1), 0), 0);
  EXPECT_FALSE(none.readable);
}

}  // namespace
}  // namespace platform
