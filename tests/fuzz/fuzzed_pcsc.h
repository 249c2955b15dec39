// A PcscApi whose every result comes from the fuzzer's input: which code a
// call returns, the reader list, the ATR, and each card answer with a length
// anywhere from nothing to beyond the receive capacity. When the input runs
// out every call succeeds with an empty answer.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pcsc_api.h"

namespace zk::fuzz {

class FuzzedPcsc final : public platform::PcscApi {
 public:
  explicit FuzzedPcsc(FuzzedDataProvider& input) : input_(input) {}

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
  int32_t Code();  // 0 most of the time, else one of the codes the layer tells apart
  std::vector<uint8_t> Bytes(size_t upTo);

  FuzzedDataProvider& input_;
  uint64_t nextHandle_ = 1;
};

}  // namespace zk::fuzz
