#include "base/return_codes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace zk::rc {
namespace {

// Step codes are what the pages and the log have always shown.
static_assert(AtStep(2, kMissingText) == 0x2001003);
static_assert(AtStep(6, kPinBlocked) == 0x6001203);
static_assert(AtStep(6, -1) == -1);
static_assert(AtStep(8, 0x63C2) == 0x080063C2);

TEST(ReturnCodes, OneNamePerReasonValue) {
  std::set<int32_t> values;
  std::set<std::string_view> names;
  for (const auto& code : Catalogue()) {
    EXPECT_TRUE(names.insert(code.name).second) << code.name;
    if (code.step == 0) {
      EXPECT_TRUE(values.insert(code.value).second) << code.name << " repeats a value";
    }
  }
}

// A code seen in a log can be looked up in the docs: the file says what the
// catalogue says.
TEST(ReturnCodes, DocumentAgreesWithCatalogue) {
  const std::string path = std::string(ZK_SOURCE_DIR) + "/docs/return-codes.md";
  const std::string expected = ReturnCodesMarkdown();
  if (std::getenv("ZK_WRITE_RETURN_CODES")) std::ofstream(path, std::ios::binary) << expected;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), expected) << "docs/return-codes.md is out of date; rewrite it with ZK_WRITE_RETURN_CODES=1";
}

}  // namespace
}  // namespace zk::rc
