/*
 * Writes the log lines. A log that was never opened stays silent, so callers need not check
 * whether logging is on.
 */
#include "apdu_log.h"

#include <string>

#include "hex.h"

namespace zk::vcard {

bool ApduLog::Open(const std::filesystem::path& path) {
  if (path.empty()) return true;
  out_.open(path, std::ios::out | std::ios::app | std::ios::binary);
  return out_.is_open();
}

void ApduLog::Line(char tag, std::span<const uint8_t> bytes) {
  if (!out_.is_open()) return;
  // The braces make a two-character string; parentheses would mean a count and a fill character.
  std::string line{tag, ' '};
  line += ToHex(bytes);
  line += '\n';
  out_ << line << std::flush;
}

void ApduLog::Event(std::string_view text) {
  if (!out_.is_open()) return;
  std::string line = "# ";
  line += text;
  line += '\n';
  out_ << line << std::flush;
}

}  // namespace zk::vcard
