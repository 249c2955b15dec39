#include "base/settings.h"

#include <gtest/gtest.h>

namespace zk {
namespace {

TEST(Ini, ParsesKeysCommentsAndSections) {
  std::map<std::string, std::string> v;
  int bad = 0;
  ASSERT_TRUE(ParseIni("# c\n; c\n[agent]\n key = a = b \n\nempty =\n", v, &bad));
  EXPECT_EQ(v["key"], "a = b");
  EXPECT_EQ(v["empty"], "");
  EXPECT_FALSE(ParseIni("ok = 1\nno equals sign\n", v, &bad));
  EXPECT_EQ(bad, 2);
}

TEST(Settings, MissingFileNamesIt) {
  AgentSettings s;
  std::string error;
  EXPECT_FALSE(LoadAgentSettings("/nonexistent/agent.conf", s, error));
  EXPECT_NE(error.find("/nonexistent/agent.conf"), std::string::npos);
}

}  // namespace
}  // namespace zk
