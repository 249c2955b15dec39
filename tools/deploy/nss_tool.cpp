/*
 * Manages certificates in NSS databases by running the certutil program. The operations build an
 * argument list and hand it to Run, which applies the time limit, captures the output and turns a
 * failure into one message. The program is looked up once, in the constructor; when it was not
 * found, Run fails without starting anything. List passes the printed table to ParseCertutilList,
 * and DeleteAll uses List to see whether another round is needed.
 */
#include "nss_tool.h"

#include <chrono>

#include "platform/spawn.h"

namespace deploy {
namespace {

constexpr std::chrono::seconds kRunLimit{60};
// More certificates under one nickname than this means certutil is not
// deleting them: stop rather than loop.
constexpr int kMostUnderOneNickname = 64;

// The sql: prefix selects the SQLite database format, the one stored in cert9.db.
std::string Db(const std::filesystem::path& db) { return "sql:" + db.string(); }

// Trailing line ends are cut first, so the result is the last line with text in it, or empty when
// there is none.
std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

}  // namespace

std::vector<NssEntry> ParseCertutilList(const std::string& text) {
  std::vector<NssEntry> out;
  size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string row = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (++line <= 3) continue;  // blank, "Certificate Nickname  Trust Attributes", "SSL,S/MIME,JAR/XPI"
    while (!row.empty() && (row.back() == ' ' || row.back() == '\r')) row.pop_back();
    // Nicknames may contain spaces but the trust flags do not, so the last space divides them: "My
    // CA   C,," gives "My CA" and "C,,".
    size_t gap = row.find_last_of(' ');
    if (row.empty() || gap == std::string::npos) continue;
    NssEntry entry{row.substr(0, gap), row.substr(gap + 1)};
    while (!entry.nickname.empty() && entry.nickname.back() == ' ') entry.nickname.pop_back();
    if (!entry.nickname.empty()) out.push_back(std::move(entry));
  }
  return out;
}

NssTool::NssTool() {
  if (auto found = platform::FindProgramOnPath("certutil")) program_ = *found;
}

// arguments must not be empty, since the messages name its first entry. out is changed only on
// success.
bool NssTool::Run(const std::vector<std::string>& arguments, std::string* out, std::string& error) const {
  if (!Found()) {
    error = "certutil not found (Debian package libnss3-tools)";
    return false;
  }
  platform::CapturedRun run = platform::RunCaptured(program_, arguments, kRunLimit);
  if (run.exitCode == 0) {
    if (out) *out = std::move(run.out);
    return true;
  }
  // The timeout is tested before the negative codes so that it keeps its own message whatever
  // value the constant has.
  if (run.exitCode == platform::kRunTimedOut)
    error = "certutil " + arguments[0] + " did not finish";
  else if (run.exitCode < 0)
    error = "certutil could not be run";
  else
    error = "certutil " + arguments[0] + ": " + LastLine(run.err.empty() ? run.out : run.err);
  return false;
}

// An empty password lets later runs open the database without a prompt.
bool NssTool::Create(const std::filesystem::path& db, std::string& error) const {
  return Run({"-N", "-d", Db(db), "--empty-password"}, nullptr, error);
}

bool NssTool::List(const std::filesystem::path& db, std::vector<NssEntry>& out, std::string& error) const {
  std::string text;
  if (!Run({"-L", "-d", Db(db)}, &text, error)) return false;
  out = ParseCertutilList(text);
  return true;
}

bool NssTool::Export(const std::filesystem::path& db, const std::string& nickname, std::string& pem,
                     std::string& error) const {
  return Run({"-L", "-d", Db(db), "-n", nickname, "-a"}, &pem, error);
}

bool NssTool::AddCa(const std::filesystem::path& db, const std::string& nickname, const std::filesystem::path& caFile,
                    std::string& error) const {
  // "C,," trusts the CA to issue TLS server certificates; the fields for mail and code signing
  // stay empty.
  return Run({"-A", "-d", Db(db), "-n", nickname, "-t", "C,,", "-i", caFile.string()}, nullptr, error);
}

// One -D run may remove just one of several certificates with the same nickname, so the list is
// read again after each: three such certificates can take three rounds. Call it for a nickname
// that is present, because a failed first deletion returns false.
bool NssTool::DeleteAll(const std::filesystem::path& db, const std::string& nickname, std::string& error) const {
  for (int i = 0; i < kMostUnderOneNickname; ++i) {
    if (!Run({"-D", "-d", Db(db), "-n", nickname}, nullptr, error)) return false;
    std::vector<NssEntry> entries;
    if (!List(db, entries, error)) return false;
    bool present = false;
    for (const auto& e : entries) present = present || e.nickname == nickname;
    if (!present) return true;
  }
  error = "certutil -D left \"" + nickname + "\" in place";
  return false;
}

}  // namespace deploy
