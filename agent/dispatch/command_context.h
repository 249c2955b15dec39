// What a command sees of its request: the looked-up parameters, the caller's
// browser, the body it answers into, the process state and the services.
// Commands are small functions over this context; the checks they share run
// before them, from the preconditions of their table entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/request_record.h"
#include "dispatch/agent_services.h"
#include "dispatch/session_state.h"

namespace zk::card {
class PcscLayer;
}

namespace zk {

inline constexpr size_t kMaxDecodedArguments = 20;
inline constexpr size_t kCodeBodyLimit = 65536;

// Who may run a command while another browser owns the card session.
enum class Owner {
  None,    // no owner check
  Inline,  // the check the command runs itself: always "4354" and lastError = 4354
  Prep,    // the check of the argument preparation: JSON for Internet Explorer where the entry says JSON
};

// What the dispatcher checks and prepares before it runs a command. On the
// first failure it answers and the command does not run.
struct Preconditions {
  Owner owner = Owner::None;
  // At least this many query parameters (a0 .. a(needs-1)); a3 onwards are
  // decoded. 0: the command reads no arguments and nothing is counted.
  int needs = 0;
  // Failures (and the command's own answers) in the JSON-like templates for
  // Internet Explorer.
  bool json = false;
  // Arguments #aN that must be 0 or 1 (else 4097, before the card is
  // touched); 0 marks an unused place.
  std::array<uint8_t, 2> flags{};
  // The browser watchers to arm before the command runs.
  DialogHosting hosting = DialogHosting::None;
};

class CommandContext {
 public:
  CommandContext(const RequestRecord& request, AgentState& state, AgentServices& services, std::string& body)
      : request(request), state(state), services(services), body(body) {}
  // Arguments may carry PINs: their copies are wiped with the context.
  ~CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  const RequestRecord& request;
  AgentState& state;
  AgentServices& services;
  std::string& body;  // the answer, 8-bit text (UTF-8 for texts)

  std::vector<std::optional<std::string>> values;  // a0 .. a(n-1) as received
  std::string userAgent;                           // first 255 bytes of User-Agent
  int browserType = kBrowserUnknown;
  std::string mode;                                                         // a1, at most 32 characters
  std::string command;                                                      // a2, at most 64 characters
  std::array<std::optional<std::u16string>, kMaxDecodedArguments> decoded;  // a3, a4, ...
  // Set by Prepare: the command answers in the JSON-like templates.
  bool jsonAnswer = false;
  // What the result line shows instead of an answer that carries an account
  // number (the JSON answer of a transaction); none: the answer itself.
  std::optional<std::string> tracedBody;

  // The shared checks: owner, argument count and decoding, flag arguments,
  // then the dialog hosting. False when a check failed; the answer is then
  // already written.
  bool Prepare(const Preconditions& pre);
  // True when the card session belongs to another running browser.
  bool OwnedByOtherBrowser() const;

  // Decoded argument aN (n >= 3); null when the parameter was empty or absent.
  const std::u16string* Arg(int n) const;
  // #aN: leading blanks, optional sign, digits; 0 when there are none.
  int32_t ArgInt(int n) const;

  // The card layer, the session's log object and its connected slot.
  card::PcscLayer& layer() const;
  CDataProcess& sessionLog() const { return state.session.sessionLog; }
  int slot() const { return state.session.currentSlot; }

  // Answer helpers.
  void AnswerCode(int32_t code);                               // decimal
  void AnswerText(std::u16string_view text, size_t maxBytes);  // UTF-8, cut
  void AnswerBytes(std::string_view bytes);
  void AnswerJsonCode(int32_t code);  // { "rtnCode":%d }
  // A failure of a command that may answer in JSON: the error template for
  // Internet Explorer where the entry says JSON, else the decimal code.
  void AnswerFailure(int32_t code);
  // Getter failure: empty body and lastError = code.
  void GetterFailure(int32_t code);
  // Keeps a response text as respData (UTF-8); secret: deciphered data,
  // which the log never shows.
  void KeepRespData(std::u16string_view text, bool secret = false);
};

// The system's decimal conversion of wide text (#aN).
int32_t WideToInt(const std::u16string* text);

// EncodeUtf8 of the system: surrogates encoded one by one; at most capacity bytes.
std::string EncodeUtf8(std::u16string_view text, size_t capacity);
// A value as the JSON-like answers carry it: standard UTF-8 (a surrogate
// pair is one character, a lone surrogate U+FFFD), cut to at most maxBytes
// before the first character that does not fit whole, so the answer is
// always valid UTF-8.
std::string Utf8Within(std::u16string_view text, size_t maxBytes);
// A UTF-8 value as a string of the JSON-like answers carries it: a double
// quote and a backslash escaped with a backslash, a control character as
// \u00XX, everything else as it is.
std::string JsonEscaped(std::string_view utf8);

}  // namespace zk
