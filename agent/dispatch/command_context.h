// What a command sees of its request: the looked-up parameters, the caller's
// browser, the body it answers into, the process state and the services.
// Commands are small functions over this context.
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

namespace zk {

inline constexpr size_t kMaxDecodedArguments = 20;
inline constexpr size_t kCodeBodyLimit = 65536;

// Owner modes of PrepareCommand.
inline constexpr int kOwnerCheck = 0;
inline constexpr int kNoOwnerCheck = 1;
inline constexpr int kOwnerCheckConnect = 2;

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

  // Owner check, argument count and decoding. 0, 4354 or 4097; on failure
  // the answer is already written.
  int PrepareCommand(int ownerMode, int neededCount, bool skipDecoding, bool json);
  // The owner check as the commands run it themselves: on failure answers
  // "4354", sets lastError and returns 4354; otherwise 0.
  int InlineOwnerCheck();
  // True when the card session belongs to another running browser.
  bool OwnedByOtherBrowser() const;

  // Decoded argument aN (n >= 3); null when the parameter was empty or absent.
  const std::u16string* Arg(int n) const;
  // #aN: leading blanks, optional sign, digits; 0 when there are none.
  int32_t ArgInt(int n) const;

  // Answer helpers.
  void AnswerCode(int32_t code);                               // decimal
  void AnswerText(std::u16string_view text, size_t maxBytes);  // UTF-8, cut
  void AnswerBytes(std::string_view bytes);
  void AnswerJsonCode(int32_t code);  // { "rtnCode":%d }
  // Getter failure: empty body and lastError = code.
  void GetterFailure(int32_t code);
};

// The system's decimal conversion of wide text (#aN).
int32_t WideToInt(const std::u16string* text);

// EncodeUtf8 of the system: surrogates encoded one by one; at most capacity bytes.
std::string EncodeUtf8(std::u16string_view text, size_t capacity);

}  // namespace zk
