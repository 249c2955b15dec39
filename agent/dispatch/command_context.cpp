/*
 * Runs the shared checks in front of a command and turns its results into the answer body. Prepare
 * goes through owner, argument count, decoding, flag values and dialog hosting in that order, and
 * stops at the first failure with the answer already written. The arguments it decodes are what
 * Arg and ArgInt read, so both find nothing until it has run. The answer helpers replace the body
 * rather than add to it, and the text functions differ in how they treat surrogates and a cut at
 * the size limit.
 */
#include "dispatch/command_context.h"

#include <cctype>
#include <climits>

#include "base/return_codes.h"
#include "base/secure_text.h"
#include "base/text.h"
#include "card/card_access.h"

namespace zk {

int32_t WideToInt(const std::u16string* text) {
  if (!text) return 0;
  size_t i = 0;
  while (i < text->size() && ((*text)[i] == u' ' || ((*text)[i] >= u'\t' && (*text)[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text->size() && ((*text)[i] == u'+' || (*text)[i] == u'-')) negative = (*text)[i++] == u'-';
  long long value = 0;
  for (; i < text->size() && (*text)[i] >= u'0' && (*text)[i] <= u'9'; ++i) {
    value = value * 10 + ((*text)[i] - u'0');
    // Holding the value one above INT32_MAX stops overflow on long digit runs and still lets the
    // minimum through: "-2147483648" converts exactly, while "2147483648" is lowered to 2147483647
    // after the sign is applied.
    if (value > static_cast<long long>(INT32_MAX) + 1) value = static_cast<long long>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

std::string EncodeUtf8(std::u16string_view text, size_t capacity) {
  std::string out;
  out.reserve(std::min(capacity, text.size() * 3));
  for (char16_t unit : text) {
    char encoded[3];
    size_t n;
    if (unit < 0x80) {
      encoded[0] = static_cast<char>(unit);
      n = 1;
    } else if (unit < 0x800) {
      encoded[0] = static_cast<char>(0xC0 | (unit >> 6));
      encoded[1] = static_cast<char>(0x80 | (unit & 0x3F));
      n = 2;
    } else {
      encoded[0] = static_cast<char>(0xE0 | (unit >> 12));
      encoded[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      encoded[2] = static_cast<char>(0x80 | (unit & 0x3F));
      n = 3;
    }
    // The cut counts bytes, not characters: with capacity 4, two three-byte units give the first
    // one whole and one byte of the second.
    if (out.size() + n > capacity) {
      out.append(encoded, capacity - out.size());
      break;
    }
    out.append(encoded, n);
  }
  return out;
}

std::string Utf8Within(std::u16string_view text, size_t maxBytes) {
  std::string out = Utf16ToUtf8(text);
  if (out.size() <= maxBytes) return out;
  // out[end] is the first byte to be dropped. While it is a continuation byte the cut moves back
  // to the lead byte, so two three-byte characters with maxBytes 4 are cut at 3.
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;  // inside a character
  out.resize(end);
  return out;
}

std::string JsonEscaped(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += StrPrintf("\\u%04x", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out;
}

CommandContext::~CommandContext() {
  for (auto& value : values)
    if (value) WipeContainer(*value);
  for (auto& argument : decoded)
    if (argument) WipeContainer(*argument);
}

bool CommandContext::OwnedByOtherBrowser() const {
  const OwnerBrowser owner = state.session.owner.Get();
  if (owner.userAgent.empty() || IsOwnersBrowser(owner, userAgent)) return false;
  return services.isBrowserRunning(owner);
}

bool CommandContext::Prepare(const Preconditions& pre) {
  // Set before the first check because AnswerFailure picks its format from it.
  jsonAnswer = pre.json && browserType == kBrowserIE;
  if (pre.owner != Owner::None && OwnedByOtherBrowser()) {
    // A JSON refusal leaves lastError as it was; every other one sets it.
    if (pre.owner == Owner::Prep && jsonAnswer) {
      AnswerJsonCode(rc::kOwnedByOtherBrowser);
    } else {
      AnswerCode(rc::kOwnedByOtherBrowser);
      state.session.lastError = rc::kOwnedByOtherBrowser;
    }
    return false;
  }
  if (pre.needs > 0) {
    // Arguments start at a3, so a nonzero count below 4 is refused whatever the request holds.
    if (pre.needs < 4 || request.parameters.size() < static_cast<size_t>(pre.needs)) {
      AnswerFailure(rc::kBadParameter);
      return false;
    }
    // With needs 6, a3 to a5 land in decoded[0] to decoded[2]. An empty value leaves its slot
    // unset, which Arg reports as null.
    for (int i = 0; i + 3 < pre.needs && static_cast<size_t>(i) < kMaxDecodedArguments; ++i) {
      size_t index = static_cast<size_t>(i) + 3;
      if (index < values.size() && values[index] && !values[index]->empty())
        decoded[static_cast<size_t>(i)] = DecodeParameter(*values[index]);
    }
  }
  // Must follow the decoding, since ArgInt reads the decoded slots. A missing flag reads as 0 and
  // passes.
  for (uint8_t flag : pre.flags) {
    if (flag == 0) continue;
    int32_t value = ArgInt(flag);
    if (value != 0 && value != 1) {
      AnswerFailure(rc::kBadParameter);
      return false;
    }
  }
  // Comes last so that a refused command arms no watchers.
  if (pre.hosting != DialogHosting::None)
    services.prepareDialogHosting(pre.hosting, state.session, userAgent, browserType);
  return true;
}

const std::u16string* CommandContext::Arg(int n) const {
  if (n < 3 || static_cast<size_t>(n - 3) >= kMaxDecodedArguments) return nullptr;
  const auto& slot = decoded[static_cast<size_t>(n - 3)];
  return slot ? &*slot : nullptr;
}

int32_t CommandContext::ArgInt(int n) const { return WideToInt(Arg(n)); }

void CommandContext::AnswerCode(int32_t code) { body = std::to_string(code); }

void CommandContext::AnswerText(std::u16string_view text, size_t maxBytes) { body = EncodeUtf8(text, maxBytes); }

void CommandContext::AnswerBytes(std::string_view bytes) { body.assign(bytes); }

void CommandContext::AnswerJsonCode(int32_t code) { body = StrPrintf("{ \"rtnCode\":%d }", code); }

void CommandContext::AnswerFailure(int32_t code) {
  if (jsonAnswer)
    AnswerJsonCode(code);
  else
    AnswerCode(code);
}

void CommandContext::KeepRespData(std::u16string_view text, bool secret) {
  // Three bytes per unit is the most EncodeUtf8 produces, so nothing is cut here.
  std::string utf8 = EncodeUtf8(text, text.size() * 3);
  WipeOnExit wipeUtf8(utf8);
  state.store.SetRespData(utf8, secret);
}

card::PcscLayer& CommandContext::layer() const { return services.card.layer(); }

void CommandContext::GetterFailure(int32_t code) {
  body.clear();
  state.session.lastError = code;
}

}  // namespace zk
