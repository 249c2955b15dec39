// The parsed request handed from the HTTP exchange to the dispatcher, and
// the look-ups the dispatcher makes on it. Every view points into the
// received request text, which outlives the record.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

inline constexpr size_t kMaxRequestHeaders = 20;
inline constexpr size_t kMaxRequestParameters = 20;
inline constexpr size_t kUserAgentCopyBytes = 255;

// Browser types.
inline constexpr int kBrowserUnknown = -1;
inline constexpr int kBrowserChrome = 1;
inline constexpr int kBrowserEdge = 2;
inline constexpr int kBrowserOpera = 3;
inline constexpr int kBrowserFirefox = 4;
inline constexpr int kBrowserIE = 5;

struct RequestEntry {
  std::string_view name;
  std::string_view value;
};

struct RequestRecord {
  std::string_view text;
  std::string_view method;
  std::string_view target;
  std::string_view version;              // "HTTP/1.0" when the request line has two words
  std::vector<RequestEntry> headers;     // at most kMaxRequestHeaders
  std::vector<RequestEntry> parameters;  // at most kMaxRequestParameters
};

// Value of the last header / parameter with exactly this name.
std::optional<std::string> GetHeaderValue(const RequestRecord& request, std::string_view name);
std::optional<std::string> GetParameterValue(const RequestRecord& request, std::string_view name);

// Classifies the User-Agent header (any case of its name). Copies its first
// 255 bytes into userAgent; returns 0 and sets type when a browser word is
// found, -1 otherwise (type unchanged).
int ClassifyBrowser(const RequestRecord& request, std::string& userAgent, int& type);

// Percent/plus decoding followed by the system's lenient UTF-8 decoding.
std::u16string DecodeParameter(std::string_view value);

}  // namespace zk
