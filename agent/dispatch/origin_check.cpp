/*
 * Decides whether a page may use a command, from the Origin header and the page's own a0 text.
 * RunOriginCheck needs both to pass and tests the header first. Both tests want an http or https
 * scheme, ignore case, and refuse everything when the suffix is empty.
 */
#include "dispatch/origin_check.h"

#include <cctype>

#include "base/return_codes.h"
#include "base/text.h"

namespace zk {
namespace {

// 0 means that neither scheme was found, which both callers refuse.
size_t SchemeLength(std::string_view url) {
  if (StartsWithNoCase(url, "https://")) return 8;
  if (StartsWithNoCase(url, "http://")) return 7;
  return 0;
}

}  // namespace

int CheckOrigin(std::string_view url, std::string_view suffix) {
  size_t prefix = SchemeLength(url);
  if (prefix == 0 || suffix.empty()) return rc::kOriginNotAllowed;
  size_t len = url.size();
  if (prefix + suffix.size() >= len) return rc::kOriginNotAllowed;
  for (size_t i = prefix; i + prefix < len && i + suffix.size() <= len; ++i)
    if (StartsWithNoCase(url.substr(i), suffix)) return 0;
  return rc::kOriginNotAllowed;
}

bool OriginHeaderAllowed(const std::optional<std::string>& origin, std::string_view suffix) {
  if (!origin || suffix.empty()) return false;
  std::string_view text = *origin;
  size_t prefix = SchemeLength(text);
  if (prefix == 0) return false;
  std::string_view rest = text.substr(prefix);
  std::string_view host = rest;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    std::string_view port = rest.substr(colon + 1);
    // A colon must be followed by one to five digits: ":8443" passes, a bare ":" does not.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  if (host.size() <= suffix.size()) return false;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  return EndsWithNoCase(host, suffix);
}

int RunOriginCheck(const std::optional<std::string>& originHeader, const std::optional<std::string>& a0,
                   std::string_view suffix) {
  if (!OriginHeaderAllowed(originHeader, suffix)) return rc::kOriginNotAllowed;
  // A missing a0 becomes an empty text, which has no scheme and is refused.
  return CheckOrigin(a0 ? std::string_view(*a0) : std::string_view(), suffix);
}

}  // namespace zk
