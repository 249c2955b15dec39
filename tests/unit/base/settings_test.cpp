/*
 * Checks how INI text is parsed and how the agent's settings files are loaded, mostly through real
 * files in a temporary folder whose permission bits are varied. The fixture's configuration lacks
 * required settings, so each load made from it fails, and the tests tell outcomes apart by the
 * error text. An error that starts with origin_suffix therefore means that the permission checks
 * were passed. Tests that need POSIX permission bits skip themselves on Windows.
 */
#include "base/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zk {
namespace {

TEST(Ini, ParsesKeysCommentsAndSections) {
  std::map<std::string, std::string> v;
  int bad = 0;
  // The line is split at its first equals sign and both sides are trimmed, so " key = a = b "
  // gives key the value "a = b". The section header leaves no prefix on the keys after it.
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

// A folder with agent.conf naming a certificate and a key file beside it.
class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so the tests of this fixture do not share a folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("zk-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // A new folder's mode depends on the umask, so it is set outright. Replacing drops any group
    // and other bits, which leaves 0700.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // The two names are relative and are looked up in the folder of agent.conf, not in the working
    // folder.
    Write("agent.conf", "tls_certificate_file = cert.pem\ntls_private_key_file = key.pem\n");
    Write("cert.pem", "certificate");
    Write("key.pem", "key");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream is closed at the end of its statement, so the text is on file before the
  // mode changes. Each write puts the file back to 0600; a test that wants another mode must call
  // Mode after Write.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    Mode(name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  void Mode(const std::string& name, std::filesystem::perms perms) {
    std::filesystem::permissions(dir_ / name, perms, std::filesystem::perm_options::replace);
  }
  // Returns the error of a fresh load. Nothing is kept between calls, so a test may call it again
  // just to print the message.
  std::string Load() {
    AgentSettings s;
    std::string error;
    EXPECT_FALSE(LoadAgentSettings(dir_ / "agent.conf", s, error));  // the rest of the settings are missing
    return error;
  }

  std::filesystem::path dir_;
};

TEST_F(PrivateFiles, ConfOrKeyReadableByOthersIsRefusedNamingTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "set through POSIX permission bits, which Windows files do not have";
#endif
  using std::filesystem::perms;
  const perms owner = perms::owner_read | perms::owner_write;
  struct Case {
    std::string file;
    perms mode;
  };
  // One extra read bit is enough for a refusal: agent.conf is tried as 0640 and 0604, key.pem as
  // 0644 and 0604.
  for (const Case& c :
       {Case{"agent.conf", owner | perms::group_read}, Case{"agent.conf", owner | perms::others_read},
        Case{"key.pem", owner | perms::group_read | perms::others_read}, Case{"key.pem", owner | perms::others_read}}) {
    SCOPED_TRACE(c.file);
    Mode(c.file, c.mode);
    std::string error = Load();
    EXPECT_NE(error.find((dir_ / c.file).string() + " is readable by other users"), std::string::npos) << error;
    // Back to 0600, so that the next case has a single offending file. An agent.conf left readable
    // could be the one named in the key.pem cases.
    Mode(c.file, owner);
  }
}

// The user's agent.conf names the origins served and the keys: like the
// bank's file, it is refused when others may change it or its folder.
TEST_F(PrivateFiles, ConfOrItsFolderChangeableByOthersIsRefusedNamingIt) {
#ifdef _WIN32
  GTEST_SKIP() << "set through POSIX permission bits, which Windows files do not have";
#endif
  using std::filesystem::perms;
  const perms owner = perms::owner_read | perms::owner_write;
  // 0755: others may list and enter the folder but not write to it, so the folder alone is no
  // ground for refusal.
  const perms folder =
      perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  struct Case {
    perms fileMode, folderMode;
    std::filesystem::path named;
  };
  // The first two cases open the file to writing and must name the file; the last two open only
  // the folder and must name the folder.
  for (const Case& c :
       {Case{owner | perms::group_write, folder, dir_ / "agent.conf"},
        Case{owner | perms::others_write, folder, dir_ / "agent.conf"}, Case{owner, folder | perms::group_write, dir_},
        Case{owner, folder | perms::others_write, dir_}}) {
    SCOPED_TRACE(c.named);
    Mode("agent.conf", c.fileMode);
    std::filesystem::permissions(dir_, c.folderMode, std::filesystem::perm_options::replace);
    // The whole message is compared, including the advice to the user, so a change of wording has
    // to be made here too.
    EXPECT_EQ(Load(), "config: " + c.named.string() +
                          " may be changed by other users; it must be your own and writable by you only (chmod go-w)");
    Mode("agent.conf", owner);
    std::filesystem::permissions(dir_, folder, std::filesystem::perm_options::replace);
  }
  // Named relative to the working folder, its folder is that one.
  const auto before = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is put back before the result is
  // checked and before TearDown removes the folder. A bare file name has an empty parent path,
  // which is the case tried here.
  std::filesystem::current_path(dir_);
  AgentSettings s;
  std::string error;
  EXPECT_FALSE(LoadAgentSettings("agent.conf", s, error));
  std::filesystem::current_path(before);
  EXPECT_EQ(error.rfind("origin_suffix", 0), 0u) << error;
}

// The counterpart of the refusals: the configuration and the key stay at 0600 from the fixture,
// while the certificate may be read by everyone.
TEST_F(PrivateFiles, PrivateFilesAndAReadableCertificatePass) {
#ifdef _WIN32
  GTEST_SKIP() << "set through POSIX permission bits, which Windows files do not have";
#endif
  Mode("cert.pem",
       std::filesystem::perms::owner_read | std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  std::string error = Load();
  EXPECT_EQ(error.find("readable by other users"), std::string::npos) << error;
  EXPECT_EQ(error.rfind("origin_suffix", 0), 0u) << error;  // the first setting the folder lacks
}

TEST_F(PrivateFiles, TlsFilesAreBothNamedOrNeither) {
#ifdef _WIN32
  GTEST_SKIP() << "the fixture makes its files private through POSIX permission bits";
#endif
  Write("agent.conf", "tls_certificate_file = cert.pem\n");
  // origin_suffix is missing from this file as well, so the lone certificate has to be reported
  // ahead of it.
  EXPECT_EQ(Load().rfind("tls_private_key_file: missing", 0), 0u) << Load();
  Write("agent.conf", "home_issuer = 99800000\n");  // neither: the user's identity is loaded later
  EXPECT_EQ(Load().rfind("origin_suffix", 0), 0u) << Load();
}

// The bank's settings are read by every user: readable by all is fine, but
// nobody other than root (or the agent's own user) may be able to change
// the file or its folder, and the file holds nothing of one user's own.
TEST_F(PrivateFiles, BankSettingsMustBeUnchangeableByOthersAndHoldNoUserThings) {
#ifdef _WIN32
  GTEST_SKIP() << "set through POSIX permission bits, which Windows files do not have";
#endif
  using std::filesystem::perms;
  const perms shared = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
  const perms folder =
      perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  auto load = [&] {
    AgentSettings s;
    std::string error;
    EXPECT_FALSE(LoadAgentSettings(dir_ / "bank.conf", s, error, SettingsFile::Bank));
    return error;
  };
  // The fixture's folder is 0700; it is opened to 0755 here, as a folder shared by all users would
  // be.
  std::filesystem::permissions(dir_, folder, std::filesystem::perm_options::replace);
  Write("bank.conf", "home_issuer = 99800000\n");
  // Write has just set 0600, so the shared mode 0644 has to be set after it.
  Mode("bank.conf", shared);
  EXPECT_EQ(load().rfind("origin_suffix", 0), 0u) << load();  // world-readable passes

  struct Case {
    const char* text;
    perms fileMode, folderMode;
    std::string expected;
  };
  const std::string changeable = " may be changed by other users";
  // For the folder case the expected text has the folder's path directly before the message, so a
  // complaint about bank.conf inside it would not match. The last four cases have harmless modes
  // and are refused for the setting they name.
  for (const Case& c : {
           Case{"", shared | perms::group_write, folder, (dir_ / "bank.conf").string() + changeable},
           Case{"", shared | perms::others_write, folder, (dir_ / "bank.conf").string() + changeable},
           Case{"", shared, folder | perms::group_write, dir_.string() + changeable},
           Case{"tls_certificate_file = cert.pem\n", shared, folder, "tls_certificate_file: not a bank setting"},
           Case{"tls_private_key_file = key.pem\n", shared, folder, "tls_private_key_file: not a bank setting"},
           Case{"appdata_dir = /tmp\n", shared, folder, "appdata_dir: not a bank setting"},
           Case{"documents_dir = /tmp\n", shared, folder, "documents_dir: not a bank setting"},
       }) {
    SCOPED_TRACE(c.expected);
    Write("bank.conf", c.text);
    Mode("bank.conf", c.fileMode);
    std::filesystem::permissions(dir_, c.folderMode, std::filesystem::perm_options::replace);
    EXPECT_NE(load().find(c.expected), std::string::npos) << load();
    std::filesystem::permissions(dir_, folder, std::filesystem::perm_options::replace);
  }
}

}  // namespace
}  // namespace zk
