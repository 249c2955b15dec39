// A PcscApi that plays a script: each call must be the next expected one
// (written as a short text) and gets that step's answer. It stands in for
// what a real service cannot be made to do on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/pcsc_api.h"

namespace zk::card::testing {

std::vector<uint8_t> Hex(std::string_view hex);
std::string ToHex(const std::vector<uint8_t>& bytes);

struct Step {
  std::string call;
  int32_t rc = 0;
  uint64_t handle = 0;             // EstablishContext / Connect output
  uint32_t protocol = 0;           // Connect / Reconnect output
  std::vector<std::string> names;  // ListReaders; Status: the reader it reports
  std::vector<uint8_t> bytes;      // Status ATR / Transmit answer
  std::chrono::milliseconds delay{0};

  Step& Rc(int32_t value) {
    rc = value;
    return *this;
  }
  Step& Handle(uint64_t value) {
    handle = value;
    return *this;
  }
  Step& Protocol(uint32_t value) {
    protocol = value;
    return *this;
  }
  Step& Names(std::vector<std::string> value) {
    names = std::move(value);
    return *this;
  }
  Step& Answer(std::string_view hex) {
    bytes = Hex(hex);
    return *this;
  }
  Step& Bytes(std::vector<uint8_t> value) {
    bytes = std::move(value);
    return *this;
  }
  Step& Delay(std::chrono::milliseconds value) {
    delay = value;
    return *this;
  }
};

// Call texts:
//   "Establish"                       "Release 1"            "List 1"
//   "Connect 1 <name> excl|shared"    "Reconnect 7 excl reset"
//   "Disconnect 7 leave|reset"        "Status 7"             "Begin 7"
//   "Transmit 7 T0|T1 <HEX> cap=256"
// Status reports the reader the handle was connected to, unless the step
// names another.
class ScriptedPcsc final : public platform::PcscApi {
 public:
  Step& Expect(std::string call);
  // Fails the test when expected steps were not called.
  void ExpectDone();
  const std::vector<std::string>& calls() const { return calls_; }
  // Highest number of calls that were in progress at once.
  int maxConcurrent() const { return maxConcurrent_; }

  int32_t EstablishContext(platform::PcscContext& context) override;
  int32_t ReleaseContext(platform::PcscContext context) override;
  int32_t ListReaders(platform::PcscContext context, std::vector<std::string>& names) override;
  int32_t Connect(platform::PcscContext context, const std::string& reader, uint32_t shareMode,
                  uint32_t preferredProtocols, platform::PcscHandle& handle, uint32_t& activeProtocol) override;
  int32_t Reconnect(platform::PcscHandle handle, uint32_t shareMode, uint32_t preferredProtocols,
                    uint32_t initialization, uint32_t& activeProtocol) override;
  int32_t Disconnect(platform::PcscHandle handle, uint32_t disposition) override;
  int32_t Status(platform::PcscHandle handle, platform::PcscCardStatus& status) override;
  int32_t BeginTransaction(platform::PcscHandle handle) override;
  int32_t Transmit(platform::PcscHandle handle, uint32_t protocolHeader, std::span<const uint8_t> command,
                   size_t receiveCapacity, std::vector<uint8_t>& answer) override;

 private:
  Step Next(const std::string& call);

  std::deque<Step> script_;
  std::map<platform::PcscHandle, std::string> readerOf_;
  std::vector<std::string> calls_;
  std::atomic<int> inProgress_{0};
  int maxConcurrent_ = 0;
};

}  // namespace zk::card::testing
