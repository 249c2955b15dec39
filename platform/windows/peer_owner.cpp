#include "platform/peer_owner.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>
// clang-format on

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/socket_owner_answers.h"

namespace platform {
namespace {

// The table of established connections with owner pids for one family, as
// the bytes GetExtendedTcpTable fills in; empty on failure. The buffer starts
// at the size the table last needed (16 KiB at first: hundreds of rows), so
// one call mostly does: under Wine each call costs tens of milliseconds
// (it looks for every socket's owner among all processes).
std::vector<uint8_t> ConnectionTable(ULONG family) {
  static std::atomic<DWORD> needed{16384};
  std::vector<uint8_t> table(needed.load(std::memory_order_relaxed), 0);
  auto size = static_cast<DWORD>(table.size());
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD result = GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    table.assign(size + 1024, 0);  // the table may grow before the next call
    size = static_cast<DWORD>(table.size());
    needed.store(size, std::memory_order_relaxed);
  }
  return {};
}

// The owner from the IPv4 table; found tells whether the table holds the
// connection at all (with an owner or not).
std::optional<uint32_t> OwnerPidV4(const TcpEndpoint& self, const TcpEndpoint& other, bool& found) {
  found = false;
  auto bytes = ConnectionTable(AF_INET);
  if (bytes.size() < sizeof(DWORD)) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
  std::vector<TcpTableRowV4> rows(table->dwNumEntries);
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& r = table->table[i];
    rows[i] = {r.dwState, r.dwLocalAddr, r.dwLocalPort, r.dwRemoteAddr, r.dwRemotePort, r.dwOwningPid};
  }
  found = ConnectionInTcpTable(std::span<const TcpTableRowV4>(rows), self, other);
  return OwnerPidInTcpTable(std::span<const TcpTableRowV4>(rows), self, other);
}

std::optional<uint32_t> OwnerPidV6(const TcpEndpoint& self, const TcpEndpoint& other) {
  auto bytes = ConnectionTable(AF_INET6);
  if (bytes.size() < sizeof(DWORD)) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(bytes.data());
  std::vector<TcpTableRowV6> rows(table->dwNumEntries);
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& r = table->table[i];
    TcpTableRowV6& row = rows[i];
    std::memcpy(row.localAddr.data(), r.ucLocalAddr, 16);
    std::memcpy(row.remoteAddr.data(), r.ucRemoteAddr, 16);
    row.localScopeId = r.dwLocalScopeId;
    row.localPort = r.dwLocalPort;
    row.remoteScopeId = r.dwRemoteScopeId;
    row.remotePort = r.dwRemotePort;
    row.state = r.dwState;
    row.owningPid = r.dwOwningPid;
  }
  return OwnerPidInTcpTable(std::span<const TcpTableRowV6>(rows), self, other);
}

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The user of a process's token as the SID's string form; nothing when the
// process cannot be opened (another user's, a protected one) or has ended.
std::optional<UserIdentity> TokenUser(HANDLE process) {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return std::nullopt;
  UniqueHandle token(rawToken);
  DWORD size = 0;
  GetTokenInformation(token.get(), ::TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<uint8_t> buffer(size);
  if (!GetTokenInformation(token.get(), ::TokenUser, buffer.data(), size, &size)) return std::nullopt;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) return std::nullopt;
  std::string narrow;
  for (LPWSTR c = text; *c; ++c) narrow.push_back(static_cast<char>(*c));  // "S-1-5-..." is ASCII
  LocalFree(text);
  return UserIdentity{narrow};
}

std::optional<UserIdentity> ProcessUser(uint32_t pid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  return TokenUser(process.get());
}

}  // namespace

std::optional<UserIdentity> LoopbackPeerOwner(const Socket& connection) {
  sockaddr_storage local{}, peer{};
  int localLength = sizeof local, peerLength = sizeof peer;
  SOCKET s = static_cast<SOCKET>(connection.fd());
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
    return std::nullopt;
  const std::optional<TcpEndpoint> ourEnd = EndpointOfSocketAddress(local);
  const std::optional<TcpEndpoint> theirEnd = EndpointOfSocketAddress(peer);
  if (!ourEnd || !theirEnd) return std::nullopt;
  const TcpEndpoint& ours = *ourEnd;
  const TcpEndpoint& theirs = *theirEnd;
  // The peer's socket is bound to the peer address and connected to ours.
  std::optional<uint32_t> pid;
  if (theirs.family == IpFamily::V4) {
    bool found = false;
    pid = OwnerPidV4(theirs, ours, found);
    // A dual-stack IPv6 socket may reach an IPv4 listener through a mapped
    // address; its row is in the IPv6 table.
    if (!found) pid = OwnerPidV6(MappedToV6(theirs), MappedToV6(ours));
  } else {
    pid = OwnerPidV6(theirs, ours);
  }
  if (!pid) return std::nullopt;
  return ProcessUser(*pid);
}

UserIdentity CurrentUserId() {
  // Our own token is always readable; an empty text would match nobody.
  return TokenUser(GetCurrentProcess()).value_or(UserIdentity{});
}

}  // namespace platform
