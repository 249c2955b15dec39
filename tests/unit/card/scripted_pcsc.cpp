/*
 * Plays back a script in place of a smart card service. Tests queue steps with Expect; each
 * service call is then written as a short text, which Next compares with the front of the queue,
 * and the matching step supplies the call's result and outputs. A call that does not match fails
 * the test and gets an error code, while the script stays where it was. Successful connects also
 * record which reader a handle belongs to, for later Status calls.
 */
#include "scripted_pcsc.h"

#include <gtest/gtest.h>

#include <thread>

namespace zk::card::testing {
namespace pcsc = platform::pcsc;

std::vector<uint8_t> Hex(std::string_view hex) {
  std::vector<uint8_t> out;
  // -1 means that no first digit is pending. "3B 88" gives the bytes 3B and 88; a single digit
  // left at the end is dropped.
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;  // blanks allowed
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The reference lets the caller chain the step's setters. Adding further steps to the deque does
// not invalidate it, but it ends when Next removes the step.
Step& ScriptedPcsc::Expect(std::string call) {
  script_.push_back(Step{});
  script_.back().call = std::move(call);
  return script_.back();
}

void ScriptedPcsc::ExpectDone() {
  for (const auto& step : script_) ADD_FAILURE() << "expected call not made: " << step.call;
  // Emptied so that a second call does not report the same steps again.
  script_.clear();
}

Step ScriptedPcsc::Next(const std::string& call) {
  int now = ++inProgress_;
  if (now > maxConcurrent_) maxConcurrent_ = now;
  calls_.push_back(call);
  Step step;
  if (script_.empty()) {
    ADD_FAILURE() << "unexpected call: " << call;
    step.rc = static_cast<int32_t>(0x80100001u);
  } else if (script_.front().call != call) {
    ADD_FAILURE() << "expected: " << script_.front().call << "\n  actual: " << call;
    // The expected step stays at the front, so one stray call does not shift the rest of the
    // script.
    step.rc = static_cast<int32_t>(0x80100001u);
  } else {
    step = script_.front();
    script_.pop_front();
  }
  // The delay falls between the two counter changes, so a call from another thread in that time
  // raises the recorded maximum.
  if (step.delay.count() > 0) std::this_thread::sleep_for(step.delay);
  --inProgress_;
  return step;
}

namespace {
// Any mode other than exclusive is written as shared; in the same way, any disposition other than
// reset is written as leave.
const char* Share(uint32_t mode) { return mode == pcsc::kShareExclusive ? "excl" : "shared"; }
const char* Disposition(uint32_t d) { return d == pcsc::kResetCard ? "reset" : "leave"; }
}  // namespace

int32_t ScriptedPcsc::EstablishContext(platform::PcscContext& context) {
  Step s = Next("Establish");
  context = s.rc == 0 ? s.handle : 0;
  return s.rc;
}

int32_t ScriptedPcsc::ReleaseContext(platform::PcscContext context) {
  return Next("Release " + std::to_string(context)).rc;
}

int32_t ScriptedPcsc::ListReaders(platform::PcscContext context, std::vector<std::string>& names) {
  Step s = Next("List " + std::to_string(context));
  names = s.names;
  return s.rc;
}

int32_t ScriptedPcsc::Connect(platform::PcscContext context, const std::string& reader, uint32_t shareMode,
                              uint32_t preferredProtocols, platform::PcscHandle& handle, uint32_t& activeProtocol) {
  // The protocols offered are not part of the call text, so they are checked here.
  EXPECT_EQ(preferredProtocols, pcsc::kProtocolT0 | pcsc::kProtocolT1);
  Step s = Next("Connect " + std::to_string(context) + " " + reader + " " + Share(shareMode));
  if (s.rc == 0) {
    handle = s.handle;
    activeProtocol = s.protocol;
    readerOf_[s.handle] = reader;
  }
  return s.rc;
}

int32_t ScriptedPcsc::Reconnect(platform::PcscHandle handle, uint32_t shareMode, uint32_t, uint32_t initialization,
                                uint32_t& activeProtocol) {
  Step s = Next("Reconnect " + std::to_string(handle) + " " + Share(shareMode) + " " + Disposition(initialization));
  if (s.rc == 0) activeProtocol = s.protocol;
  return s.rc;
}

int32_t ScriptedPcsc::Disconnect(platform::PcscHandle handle, uint32_t disposition) {
  return Next("Disconnect " + std::to_string(handle) + " " + Disposition(disposition)).rc;
}

int32_t ScriptedPcsc::Status(platform::PcscHandle handle, platform::PcscCardStatus& status) {
  Step s = Next("Status " + std::to_string(handle));
  if (s.rc == 0) {
    status.atr = s.bytes;
    auto known = readerOf_.find(handle);
    // A name set on the step comes first, then the reader recorded at Connect, then an empty name
    // for an unknown handle.
    status.readerName = !s.names.empty() ? s.names.front() : known != readerOf_.end() ? known->second : "";
  }
  return s.rc;
}

int32_t ScriptedPcsc::BeginTransaction(platform::PcscHandle handle) {
  return Next("Begin " + std::to_string(handle)).rc;
}

int32_t ScriptedPcsc::Transmit(platform::PcscHandle handle, uint32_t protocolHeader, std::span<const uint8_t> command,
                               size_t receiveCapacity, std::vector<uint8_t>& answer) {
  Step s =
      Next("Transmit " + std::to_string(handle) + (protocolHeader == pcsc::kProtocolT1 ? " T1 " : " T0 ") +
           ToHex(std::vector<uint8_t>(command.begin(), command.end())) + " cap=" + std::to_string(receiveCapacity));
  // Cleared first, so that a failed call leaves no earlier answer behind.
  answer.clear();
  if (s.rc != 0) return s.rc;
  // An answer larger than the caller's capacity is refused whole, not cut.
  if (s.bytes.size() > receiveCapacity) return pcsc::kInsufficientBuffer;
  answer = s.bytes;
  return 0;
}

}  // namespace zk::card::testing
