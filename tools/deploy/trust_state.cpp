/*
 * Keeps the trust state as a text file with one store per line. Reading drops what it cannot
 * parse, so damage costs a new check and no error; writing goes through a second file, so a failed
 * write leaves the old state in place.
 */
#include "trust_state.h"

#include <cstring>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace deploy {

TrustState ReadTrustState(const std::filesystem::path& file) {
  TrustState state;
  std::vector<uint8_t> bytes;
  if (platform::ReadFile(file, bytes) != platform::ReadResult::Ok) return state;
  std::string text(bytes.begin(), bytes.end());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find(' ');
    // Only the first two spaces separate fields, so a folder may contain spaces: "ab12 7:9
    // /home/u/my db" has a = 4 and b = 8, and the rest is the path.
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos || b + 1 >= line.size() || line[b + 1] != '/') continue;
    state[std::filesystem::path(line.substr(b + 1))] = {line.substr(0, a), line.substr(a + 1, b - a - 1)};
  }
  return state;
}

bool WriteTrustState(const std::filesystem::path& file, const TrustState& state, std::string& error) {
  std::string text = "# the browser trust stores that held this CA at the last run of ZynKolvarDeploy trust\n";
  for (const auto& [dir, record] : state) {
    std::string path = dir.string();
    if (path.find('\n') != std::string::npos) continue;  // not recorded: checked again next time
    text += record.fingerprint + " " + record.dbIdentity + " " + path + "\n";
  }
  // Appends to the file name, so the new file lies in the same folder and the rename stays within
  // one filesystem.
  std::filesystem::path temp = file;
  temp += ".new";
  // Clears a leftover of an interrupted run.
  platform::DeleteFile(temp);
  if (int e = platform::CreateNewFile(temp, text, true); e != 0) {
    error = "cannot write " + temp.string() + ": " + std::strerror(e);
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    platform::DeleteFile(temp);
    error = "cannot replace " + file.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace deploy
