// Which peers the listener serves when only its own user's are: the owner of
// the peer's socket as the platform reports it, against the served user.
#include <gtest/gtest.h>

#include <optional>

#include "server/connection_loop.h"

namespace zk {
namespace {

struct PeerCase {
  const char* what;
  std::optional<platform::UserIdentity> owner;
  bool acceptUnknown;
  PeerVerdict verdict;
};

TEST(JudgePeer, OnlyTheServedUserAndAnUnknownOwnerOnlyWhenAsked) {
  const platform::UserIdentity served{"S-1-5-21-1004336348-1177238915-682003330-1001"};
  const PeerCase cases[] = {
      {"same user", served, false, PeerVerdict::Served},
      {"another user", platform::UserIdentity{"S-1-5-21-1004336348-1177238915-682003330-1002"}, false,
       PeerVerdict::OtherUser},
      // A prefix of the served user's text is another user.
      {"prefix of the served user", platform::UserIdentity{"S-1-5-21-1004336348-1177238915-682003330-100"}, true,
       PeerVerdict::OtherUser},
      {"unknown owner", std::nullopt, false, PeerVerdict::Unknown},
      {"unknown owner, test build asked to serve it", std::nullopt, true, PeerVerdict::ServedUnknown},
      // Asking for unknown owners never lets another user in.
      {"another user, unknown owners served", platform::UserIdentity{"0"}, true, PeerVerdict::OtherUser},
  };
  for (const auto& c : cases) EXPECT_EQ(JudgePeer(c.owner, served, c.acceptUnknown), c.verdict) << c.what;
}

// Only the agent's test build sets it; every other listener starts refusing.
TEST(JudgePeer, ListenersRefuseUnknownOwnersByDefault) { EXPECT_FALSE(ConnectionLimits{}.acceptUnknownPeer); }

}  // namespace
}  // namespace zk
