// Which profile folders a profiles.ini names, as Firefox reads the file.
#include "firefox_profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::filesystem::path>;

// One profiles.ini text and the folders it must yield, in the order its sections appear; the
// reason for the case is printed when the comparison fails.
struct Case {
  const char* what;
  std::string ini;
  Paths expected;
};

// Only the text and the root path are passed in. IsRelative=1 joins Path to the root, and
// IsRelative=0 takes it as it stands.
TEST(FirefoxProfilesTest, NamesEachProfileFolderAsFirefoxResolvesIt) {
  const std::filesystem::path root = "/home/u/.config/mozilla/firefox";
  // Paths compare by their text, so the results must already have dot segments resolved:
  // "Profiles/../b" has to come back as root / "b". The same step lets "./Profiles/a.default" be
  // recognised as a repeat of "Profiles/a.default".
  const Case cases[] = {
      {"relative and absolute, as firefox-esr -CreateProfile writes them",
       "[Profile1]\nName=delta\nIsRelative=0\nPath=/srv/profiles/delta\n\n"
       "[Profile0]\nName=gamma\nIsRelative=1\nPath=i8lr6i1q.gamma\nDefault=1\n\n"
       "[General]\nStartWithLastProfile=1\nVersion=2\n",
       {"/srv/profiles/delta", root / "i8lr6i1q.gamma"}},
      {"the install section's default is not a profile of its own, CRLF lines, spaces, comments",
       "[Install4F96D1932A9F858E]\r\nDefault=abc.default-esr\r\nLocked=1\r\n\r\n"
       "; written by hand\r\n[Profile0]\r\n Path = abc.default-esr \r\nIsRelative=1\r\n",
       {root / "abc.default-esr"}},
      {"a relative path without IsRelative=1 is skipped, an empty one too",
       "[Profile0]\nPath=lost.default\n[Profile1]\nIsRelative=1\nPath=\n[Profile2]\nIsRelative=1\nPath=ok\n",
       {root / "ok"}},
      {"sub-folders and dot segments stay inside; one folder named twice counts once",
       "[Profile0]\nIsRelative=1\nPath=Profiles/a.default\n[Profile1]\nIsRelative=1\nPath=./Profiles/a.default\n"
       "[Profile2]\nIsRelative=1\nPath=Profiles/../b\n",
       {root / "Profiles/a.default", root / "b"}},
      {"names compare exactly, as Firefox compares them",
       "[profile0]\nIsRelative=1\nPath=lower-section\n[Profile1]\nisrelative=1\npath=lower-keys\n"
       "[Backup]\nIsRelative=1\nPath=not-a-profile\n",
       {}},
      {"no final newline", "[Profile0]\nIsRelative=1\nPath=last", {root / "last"}},
  };
  // Comparing whole vectors also checks order and count: Profile1 stands first in the first case,
  // so its folder is expected first.
  for (const auto& c : cases) EXPECT_EQ(deploy::ProfilesNamedIn(c.ini, root), c.expected) << c.what;
}

}  // namespace
