// Names to commands, in test order: the first entry whose name matches a2
// wins. Each entry carries the checks the dispatcher runs before the
// command; the matching rules and the preconditions live here and nowhere
// else.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "dispatch/commands.h"

namespace zk {

enum class NameMatch {
  PrefixNoCase,         // first `compared` characters, case-insensitive
  PrefixCaseSensitive,  // first `compared` characters as bytes
  Exact,                // the whole name and nothing after it
  WholeNameNoCase,      // the whole name and nothing after it, case-insensitive
};

struct CommandEntry {
  std::string_view name;
  commands::Command run;
  Preconditions pre{};
  NameMatch match = NameMatch::PrefixNoCase;
  size_t compared = 0;  // 0: the length of the name
};

std::span<const CommandEntry> MthCommands();
std::span<const CommandEntry> GetCommands();

bool NameMatches(const CommandEntry& entry, std::string_view a2);
// The first entry of the table whose name matches, or null.
const CommandEntry* FindCommand(std::span<const CommandEntry> table, std::string_view a2);
// The entry's preconditions, then the command.
void RunCommand(const CommandEntry& entry, CommandContext& ctx);

}  // namespace zk
