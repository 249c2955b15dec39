/*
 * Expands the header's two X-macro lists into one constant table, then hands that table out as a
 * span or renders it as a Markdown page. The page is built in two passes over the same array,
 * split by whether a row's step is zero, so a row added to either list reaches the catalogue and
 * the page together. The text is only returned; storing or comparing it is up to the caller.
 */
#include "base/return_codes.h"

#include <cstdio>

namespace zk::rc {
namespace {

#define ZK_REASON_INFO(name, value, meaning, where) CodeInfo{value, #name, 0, "", meaning, where},
// The bare name yields the combined value that AtStep computed, while #name and #reason yield the
// spellings of the two constants.
#define ZK_STEP_INFO(name, step, reason, where) CodeInfo{name, #name, step, #reason, "", where},
constexpr CodeInfo kCatalogue[] = {ZK_REASON_CODES(ZK_REASON_INFO) ZK_STEP_CODES(ZK_STEP_INFO)};
#undef ZK_REASON_INFO
#undef ZK_STEP_INFO

std::string Hex(int32_t value) {
  char text[16];
  // Negative codes stay decimal, since the unsigned cast would print -1 as 0xFFFFFFFF. The longest
  // text, -2147483648, takes 12 of the 16 bytes with its terminator.
  if (value < 0)
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  else
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::span<const CodeInfo> Catalogue() { return kCatalogue; }

std::string ReturnCodesMarkdown() {
  std::string out =
      "# Return codes\n\n"
      "Generated from `agent/base/return_codes.h` (the base unit tests check that this file agrees with it; "
      "`ZK_WRITE_RETURN_CODES=1 build/tests/base_tests --gtest_filter=ReturnCodes.*` rewrites it).\n\n"
      "Codes are signed 32-bit integers, 0 for success; pages receive them as decimal text. "
      "PC/SC results (`platform/pcsc_api.h`) and card status words pass through unchanged. "
      "A multi-step operation puts the number of its failing step in the top byte over a reason code: "
      "`AtStep(step, reason)`; a code passed through from below gets the step the same way "
      "(a VERIFY failure 0x63C2 in step 6 of a PIN verification is 0x60063C2).\n\n"
      "## Reason codes\n\n"
      "| Value | Decimal | Name | Meaning | Where |\n|---|---|---|---|---|\n";
  for (const auto& code : kCatalogue) {
    if (code.step != 0) continue;
    out += "| " + Hex(code.value) + " | " + std::to_string(code.value) + " | `" + std::string(code.name) + "` | " +
           std::string(code.meaning) + " | " + std::string(code.where) + " |\n";
  }
  out +=
      "\n## Step codes\n\n"
      "| Value | Decimal | Name | Step | Reason | Where |\n|---|---|---|---|---|---|\n";
  for (const auto& code : kCatalogue) {
    if (code.step == 0) continue;
    out += "| " + Hex(code.value) + " | " + std::to_string(code.value) + " | `" + std::string(code.name) + "` | " +
           std::to_string(code.step) + " | `" + std::string(code.reason) + "` | " + std::string(code.where) + " |\n";
  }
  return out;
}

}  // namespace zk::rc
