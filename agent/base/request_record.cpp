/*
 * Looks up entries of a parsed request, classifies its browser and decodes parameter values.
 * Look-ups copy the value out of the request text, still encoded; DecodeParameter then turns such
 * a value into UTF-16 in two passes, first to bytes and then to characters.
 */
#include "base/request_record.h"

#include <cctype>
#include <cstdint>

#include "base/secure_text.h"
#include "base/text.h"

namespace zk {
namespace {

std::optional<std::string> LastEntry(const std::vector<RequestEntry>& entries, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& e : entries)
    if (e.name == name) found = std::string(e.value);
  return found;
}

}  // namespace

std::optional<std::string> GetHeaderValue(const RequestRecord& request, std::string_view name) {
  return LastEntry(request.headers, name);
}

std::optional<std::string> GetParameterValue(const RequestRecord& request, std::string_view name) {
  return LastEntry(request.parameters, name);
}

int ClassifyBrowser(const RequestRecord& request, std::string& userAgent, int& type) {
  struct Word {
    std::string_view text;
    int type;
  };
  static constexpr Word kWords[] = {{"Firefox", kBrowserFirefox}, {"OPR", kBrowserOpera},     {"Opera", kBrowserOpera},
                                    {"Edge", kBrowserEdge},       {"Chrome", kBrowserChrome}, {"Trident", kBrowserIE},
                                    {"MSIE", kBrowserIE}};
  for (const auto& header : request.headers) {
    if (!EqualsNoCase(header.name, "User-Agent")) continue;
    std::string_view value = header.value;
    size_t span = std::min(value.size(), kUserAgentCopyBytes);
    userAgent.assign(value.substr(0, span));
    // Scan backwards from the last character over `span` positions.
    for (size_t step = 0; step < span; ++step) {
      // Going backwards, the word nearest the end wins: in "Chrome/120.0 Safari/537.36 OPR/106.0"
      // the scan meets "OPR" before "Chrome" and gives Opera.
      std::string_view at = value.substr(value.size() - 1 - step);
      for (const auto& w : kWords) {
        if (StartsWithNoCase(at, w.text)) {
          type = w.type;
          return 0;
        }
      }
    }
  }
  return -1;
}

std::u16string DecodeParameter(std::string_view value) {
  // The value may be a PIN: the decoded bytes are wiped when released.
  SecureText bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < value.size() && HexDigitValue(value[i + 1]) >= 0 &&
               HexDigitValue(value[i + 2]) >= 0) {
      // For "%41" the digits 4 and 1 give 4 << 4 | 1, which is 0x41, "A".
      bytes.push_back(static_cast<char>(HexDigitValue(value[i + 1]) << 4 | HexDigitValue(value[i + 2])));
      i += 2;
    } else {
      // A percent sign without two hex digits after it is kept as it stands, so "100%" stays
      // "100%".
      bytes.push_back(c);
    }
  }
  // Lenient decoding: 1-, 2- and 3-byte forms only, no validation. A
  // sequence cut short by the end of the text takes zero continuation bits.
  std::u16string out;
  out.reserve(bytes.size());
  auto at = [&](size_t k) -> uint8_t { return k < bytes.size() ? static_cast<uint8_t>(bytes[k]) : 0; };
  for (size_t i = 0; i < bytes.size();) {
    uint8_t b = at(i);
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if ((b & 0x60) == 0x60) {
      // The bytes E9 8A 80 give 0x9000 | 0x280 | 0, which is U+9280.
      out.push_back(static_cast<char16_t>((b & 0x0F) << 12 | (at(i + 1) & 0x3F) << 6 | (at(i + 2) & 0x3F)));
      // This may step past the end of a cut sequence; the loop test then simply ends the decoding.
      i += 3;
    } else {
      // The bytes C3 A9 give 0xC0 | 0x29, which is U+00E9.
      out.push_back(static_cast<char16_t>((b & 0x1F) << 6 | (at(i + 1) & 0x3F)));
      i += 2;
    }
  }
  return out;
}

}  // namespace zk
