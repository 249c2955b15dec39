// The card's APDU log (--apdu-log FILE): one line per message, flushed at
// once so tests can read it while the card runs:
//   "> 00A4040008A000000172950001"   a command APDU as the card received it
//   "< 6F0A8408A0000001729500019000" the card's answer
//   "# power on" / "# power off" / "# reset" / "# pulled" / "# inserted" /
//   "# keypad: ..."                  events and remarks
// The file is opened for appending, so another process may empty it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>

namespace zk::vcard {

class ApduLog {
 public:
  // An empty path logs nothing.
  bool Open(const std::filesystem::path& path);
  void Command(std::span<const uint8_t> apdu) { Line('>', apdu); }
  void Response(std::span<const uint8_t> apdu) { Line('<', apdu); }
  void Event(std::string_view text);

 private:
  void Line(char tag, std::span<const uint8_t> bytes);
  std::ofstream out_;
};

}  // namespace zk::vcard
