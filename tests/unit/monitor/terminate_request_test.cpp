/*
 * Checks the two decisions behind a terminate request: which program the arguments name, and which
 * users' processes are to be ended. Both are tested as plain functions of their inputs, so no
 * process is started or ended.
 */
#include "terminate_request.h"

#include <gtest/gtest.h>

#include "platform/spawn.h"

namespace zk::tools {
namespace {

TEST(TerminateRequest, OnlyTheFirstCharacterOfTheFirstPlainArgumentCounts) {
  // Process names are file names on Windows.
  const std::string agent = std::string("ZynKolvarAgent") + platform::kProgramSuffix;
  const std::string testAgent = std::string("ZynKolvarTestAgent") + platform::kProgramSuffix;
  // Arguments starting with - or / are skipped, and the first one left decides alone: 5 followed
  // by 6 gives no target.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> target;
  } cases[] = {
      {{}, std::nullopt},     {{"5"}, std::nullopt}, {{""}, std::nullopt},           {{"6"}, agent},
      {{"6x"}, agent},        {{"7"}, testAgent},    {{"-q", "/x", "7"}, testAgent}, {{"5", "6"}, std::nullopt},
      {{"x6"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TargetOf(c.args), c.target) << ::testing::PrintToString(c.args);
}

TEST(TerminateRequest, OwnersFollowTheUserWhoAsked) {
  using V = std::vector<platform::UserId>;
  EXPECT_EQ(OwnersToEnd(1000, 1000, nullptr), V{1000});
  EXPECT_EQ(OwnersToEnd(1000, 1000, "0"), V{1000});  // no root rights: PKEXEC_UID means nothing
  EXPECT_EQ(OwnersToEnd(0, 0, "1000"), (V{1000, 0}));
  EXPECT_EQ(OwnersToEnd(0, 0, "0"), V{0});
  EXPECT_EQ(OwnersToEnd(0, 0, nullptr), V{0});
  // The whole text must be a number; 10x is ignored, not read as 10.
  EXPECT_EQ(OwnersToEnd(0, 0, "10x"), V{0});
  EXPECT_EQ(OwnersToEnd(0, 0, ""), V{0});
}

TEST(TerminateRequest, OnWindowsTheElevatedToolAlsoEndsTheSystemAccountsAgents) {
  using V = std::vector<platform::UserId>;
  EXPECT_EQ(OwnersToEndElevated(5, false), V{5});
  EXPECT_EQ(OwnersToEndElevated(5, true), (V{5, platform::kRootUserId}));
  // An asker who is already the root user is listed once, not twice.
  EXPECT_EQ(OwnersToEndElevated(platform::kRootUserId, true), V{platform::kRootUserId});
}

}  // namespace
}  // namespace zk::tools
