/*
 * Checks how a request's User-Agent is turned into a browser type and how URL parameters are
 * decoded to UTF-16. A small helper builds a record with two headers, so the browser tests also go
 * through the header look-up.
 */
#include "base/request_record.h"

#include <gtest/gtest.h>

namespace zk {
namespace {

int Classify(std::string_view userAgent, std::string* copy = nullptr) {
  RequestRecord rec;
  rec.headers.push_back({"Host", "x"});
  // The odd capitals make each case depend on a look-up that ignores case.
  rec.headers.push_back({"user-AGENT", userAgent});
  std::string ua;
  int type = kBrowserUnknown;
  ClassifyBrowser(rec, ua, type);
  if (copy) *copy = ua;
  return type;
}

TEST(ClassifyBrowser, WordNearestTheEndDecides) {
  // Several products name their rivals: the Edge text also holds Chrome and Safari, yet its last
  // word wins. Safari itself does not decide, as the Chrome row ends with it.
  struct Case {
    const char* ua;
    int type;
  } cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko", kBrowserIE},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
       kBrowserChrome},
      {"Mozilla/5.0 AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edge/18.19041", kBrowserEdge},
      {"Mozilla/5.0 AppleWebKit/537.36 Chrome/120.0 Safari/537.36 OPR/105.0", kBrowserOpera},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", kBrowserFirefox},
      {"Mozilla/4.0 (compatible; MSIE 8.0)", kBrowserIE},
      {"curl/8.0", kBrowserUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(Classify(c.ua), c.type) << c.ua;
}

TEST(ClassifyBrowser, CopiesAtMost255Bytes) {
  std::string copy;
  std::string longUa = "Chrome " + std::string(400, 'x');
  EXPECT_EQ(Classify(longUa, &copy), kBrowserUnknown);  // the word lies outside the scanned 255 positions
  EXPECT_EQ(copy.size(), 255u);
}

TEST(DecodeParameter, PercentPlusAndUtf8) {
  EXPECT_EQ(DecodeParameter("%E4%B8%AD"), u"\u4E2D");
  EXPECT_EQ(DecodeParameter("a+b"), u"a b");
  EXPECT_EQ(DecodeParameter("%c3%A9"), u"\u00E9");
  // A percent sign without two hex digits after it stays as literal text, here and in the next two
  // cases.
  EXPECT_EQ(DecodeParameter("100%"), u"100%");
  EXPECT_EQ(DecodeParameter("%4"), u"%4");
  EXPECT_EQ(DecodeParameter("%zz"), u"%zz");
  // A sequence cut short by the end never reads past the text.
  EXPECT_EQ(DecodeParameter("%E4").size(), 1u);
}

}  // namespace
}  // namespace zk
