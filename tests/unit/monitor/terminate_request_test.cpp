/*
 * Checks how a terminate request is read: TargetOf picks a program name from the arguments, and
 * OwnersToEnd lists the user ids whose processes are meant.
 */
#include "terminate_request.h"

#include <gtest/gtest.h>

namespace zk::tools {
namespace {

// The first plain argument decides alone: 5 followed by 6 still gives no target.
TEST(TerminateRequest, OnlyTheFirstCharacterOfTheFirstPlainArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> target;
  } cases[] = {
      {{}, std::nullopt},
      {{"5"}, std::nullopt},
      {{""}, std::nullopt},
      {{"6"}, "ZynKolvarAgent"},
      {{"6x"}, "ZynKolvarAgent"},
      {{"7"}, "ZynKolvarTestAgent"},
      {{"-q", "/x", "7"}, "ZynKolvarTestAgent"},
      {{"5", "6"}, std::nullopt},
      {{"x6"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TargetOf(c.args), c.target) << ::testing::PrintToString(c.args);
}

// With root rights, a malformed PKEXEC_UID such as 10x is dropped whole, not read as 10, and 0
// does not list root twice.
TEST(TerminateRequest, OwnersFollowTheUserWhoAsked) {
  using V = std::vector<platform::UserId>;
  EXPECT_EQ(OwnersToEnd(1000, 1000, nullptr), V{1000});
  EXPECT_EQ(OwnersToEnd(1000, 1000, "0"), V{1000});  // no root rights: PKEXEC_UID means nothing
  EXPECT_EQ(OwnersToEnd(0, 0, "1000"), (V{1000, 0}));
  EXPECT_EQ(OwnersToEnd(0, 0, "0"), V{0});
  EXPECT_EQ(OwnersToEnd(0, 0, nullptr), V{0});
  EXPECT_EQ(OwnersToEnd(0, 0, "10x"), V{0});
  EXPECT_EQ(OwnersToEnd(0, 0, ""), V{0});
}

}  // namespace
}  // namespace zk::tools
