/*
 * Pins down how the agent's state file is turned into a record, in two steps that are tested
 * apart. ParseAgentState is fed plain text and must settle on a state and optional numbers
 * whatever the text holds. AgentStateFile is then run against a real temporary folder, where Load
 * answers with nothing until a small regular file stands at the expected path, and RecordOf turns
 * what was loaded into the record.
 */
#include "agent_state_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/processes.h"

namespace zk::monitor {
namespace {

namespace fs = std::filesystem;

TEST(AgentStateText, ReadsWhatTheAgentWrites) {
  struct Case {
    const char* name;
    const char* text;
    RecordedState state;
    std::optional<int> pid;
    std::optional<int> port;
    // In this table "yes" alone counts as renewed: "No", "1" and a missing key give false.
    bool renewed;
  } cases[] = {
      {"all keys", "[Agent]\nState=running\nPort=53250\nPid=1234\nIdentityRenewed=yes\n", RecordedState::Running, 1234,
       53250, true},
      {"any case, blanks, CRLF", "[agent]\r\n state = NO-PORT \r\npid=7\r\nidentityrenewed=No\r\n",
       RecordedState::NoPort, 7, std::nullopt, false},
      {"not configured", "[Agent]\nState=not-configured\nPid=9\n", RecordedState::NotConfigured, 9, std::nullopt,
       false},
      {"bad numbers count as absent", "[Agent]\nState=running\nPid=12x\nPort=-1\n", RecordedState::Running,
       std::nullopt, std::nullopt, false},
      {"a number too long", "[Agent]\nPid=12345678901\n", RecordedState::Other, std::nullopt, std::nullopt, false},
      {"an unknown state", "[Agent]\nState=starting\nIdentityRenewed=1\n", RecordedState::Other, std::nullopt,
       std::nullopt, false},
      {"keys of another section", "[Other]\nState=no-port\nPid=5\n[Agent]\n", RecordedState::Other, std::nullopt,
       std::nullopt, false},
      {"empty", "", RecordedState::Other, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentStateRecord r = ParseAgentState(c.text);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.pid, c.pid);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.identityRenewed, c.renewed);
  }
}

TEST(AgentStateFileTest, LoadsOnlyASmallRegularFile) {
  fs::path dir = fs::temp_directory_path() / ("zk-agent-state-" + std::to_string(platform::CurrentProcessId()));
  // Clears leftovers of an earlier run with the same pid, or the "no folder" check below could
  // find one.
  fs::remove_all(dir);
  AgentStateFile file(dir);
  EXPECT_EQ(file.path(), dir / "ZYN" / "agent-state.ini");
  EXPECT_FALSE(file.Load());  // no folder
  fs::create_directories(dir / "ZYN");
  EXPECT_FALSE(file.Load());  // no file

  std::ofstream(dir / "ZYN" / "agent-state.ini") << "[Agent]\nState=no-port\nPid=3\n";
  auto loaded = file.Load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->writtenAt.empty());
  auto record = RecordOf(loaded);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, RecordedState::NoPort);
  // The time of writing comes from the loaded file, not from the parsed text, so RecordOf has to
  // carry it over.
  EXPECT_EQ(record->writtenAt, loaded->writtenAt);

  // One byte over the limit, the smallest size that must be refused.
  std::ofstream(dir / "ZYN" / "agent-state.ini") << std::string(kMaxAgentStateFileSize + 1, '#');
  EXPECT_FALSE(file.Load());  // too large
  // The file has to go first: a directory can't be created under a name that a file still holds.
  fs::remove(dir / "ZYN" / "agent-state.ini");
  fs::create_directory(dir / "ZYN" / "agent-state.ini");
  EXPECT_FALSE(file.Load());  // not a file
  EXPECT_FALSE(AgentStateFile(std::nullopt).Load());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zk::monitor
