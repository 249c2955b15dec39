/*
 * Plays a smart-card service without any reader: each call first draws a result code through
 * Code(), and only on success draws its outputs from the same input. The calls ignore the handles
 * passed in, so a released or unknown handle gets an answer like any other. Because the draws
 * share one input, changing their order or ranges changes what a saved fuzz input replays.
 */
#include "fuzzed_pcsc.h"

namespace zk::fuzz {
namespace pcsc = platform::pcsc;

int32_t FuzzedPcsc::Code() {
  static constexpr int32_t kCodes[] = {
      pcsc::kSharingViolation, pcsc::kRemovedCard,      pcsc::kNoService,          pcsc::kServiceStopped,
      pcsc::kUnexpected,       pcsc::kUnresponsiveCard, pcsc::kNoSmartcard,        pcsc::kUnknownReader,
      pcsc::kInvalidHandle,    pcsc::kCommError,        pcsc::kNoReadersAvailable, pcsc::kInsufficientBuffer,
  };
  uint8_t pick = input_.ConsumeIntegral<uint8_t>();
  // 160 of the 256 byte values mean success. The rest spread evenly over the twelve codes, for
  // example 160 % 12 = 4 gives kUnexpected.
  if (pick < 160) return 0;
  return kCodes[pick % std::size(kCodes)];
}

std::vector<uint8_t> FuzzedPcsc::Bytes(size_t upTo) {
  // The length is an upper bound: ConsumeBytes returns fewer bytes once the input runs short.
  size_t length = input_.ConsumeIntegralInRange<size_t>(0, upTo);
  return input_.ConsumeBytes<uint8_t>(length);
}

int32_t FuzzedPcsc::EstablishContext(platform::PcscContext& context) {
  int32_t rc = Code();
  // Contexts and card handles share one counter that starts at 1, so 0 marks a failed call and no
  // two handles are equal.
  context = rc == 0 ? nextHandle_++ : 0;
  return rc;
}

int32_t FuzzedPcsc::ReleaseContext(platform::PcscContext) { return Code(); }

int32_t FuzzedPcsc::ListReaders(platform::PcscContext, std::vector<std::string>& names) {
  names.clear();
  int32_t rc = Code();
  if (rc != 0) return rc;
  size_t count = input_.ConsumeIntegralInRange<size_t>(0, 20);
  // With only four fixed names, a longer list may repeat a reader.
  for (size_t i = 0; i < count; ++i) {
    // Mostly the names the operations below ask for, sometimes anything.
    if (input_.ConsumeBool())
      names.push_back(input_.ConsumeRandomLengthString(80));
    else
      names.push_back("Reader " + std::to_string(input_.ConsumeIntegralInRange<int>(0, 3)));
  }
  return 0;
}

int32_t FuzzedPcsc::Connect(platform::PcscContext, const std::string&, uint32_t, uint32_t, platform::PcscHandle& handle,
                            uint32_t& activeProtocol) {
  int32_t rc = Code();
  // On failure the caller's handle and protocol keep their old values.
  if (rc == 0) {
    handle = nextHandle_++;
    activeProtocol = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
  }
  return rc;
}

int32_t FuzzedPcsc::Reconnect(platform::PcscHandle, uint32_t, uint32_t, uint32_t, uint32_t& activeProtocol) {
  int32_t rc = Code();
  if (rc == 0) activeProtocol = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
  return rc;
}

int32_t FuzzedPcsc::Disconnect(platform::PcscHandle, uint32_t) { return Code(); }

int32_t FuzzedPcsc::Status(platform::PcscHandle, platform::PcscCardStatus& status) {
  int32_t rc = Code();
  if (rc != 0) return rc;
  // Mostly a name the operations ask for, so that the handle-reuse paths,
  // which check that a handle reaches the asked reader, are taken.
  status.readerName = input_.ConsumeBool() ? "Reader " + std::to_string(input_.ConsumeIntegralInRange<int>(0, 3))
                                           : input_.ConsumeRandomLengthString(80);
  // ATR lengths go far beyond the 33 bytes that ISO 7816 allows.
  status.atr = Bytes(300);
  return 0;
}

int32_t FuzzedPcsc::BeginTransaction(platform::PcscHandle) { return Code(); }

int32_t FuzzedPcsc::Transmit(platform::PcscHandle, uint32_t, std::span<const uint8_t>, size_t receiveCapacity,
                             std::vector<uint8_t>& answer) {
  answer.clear();
  int32_t rc = Code();
  if (rc != 0) return rc;
  // Every length, including longer than the receive buffer (which the
  // service refuses, as pcsc-lite does).
  std::vector<uint8_t> bytes = Bytes(receiveCapacity + 4);
  // With a capacity of 258, lengths 259 to 262 end here, and answer stays empty.
  if (bytes.size() > receiveCapacity) return pcsc::kInsufficientBuffer;
  answer = std::move(bytes);
  return 0;
}

}  // namespace zk::fuzz
