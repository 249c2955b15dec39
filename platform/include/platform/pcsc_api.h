// The PC/SC calls the card layer uses, with the project's own types. The
// production binding is pcsc-lite (linux/pcsc_lite.cpp) on Linux and WinSCard
// (windows/pcsc_winscard.cpp) on Windows; unit tests bind a scripted fake.
// Reader names are UTF-8 at this boundary. Result codes are the PC/SC values
// (identical on Windows and pcsc-lite) as 32-bit integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

using PcscContext = uint64_t;
using PcscHandle = uint64_t;

namespace pcsc {

// Share modes, protocols and dispositions (PC/SC values).
inline constexpr uint32_t kShareExclusive = 1;
inline constexpr uint32_t kShareShared = 2;
inline constexpr uint32_t kProtocolNone = 0;
inline constexpr uint32_t kProtocolT0 = 1;
inline constexpr uint32_t kProtocolT1 = 2;
inline constexpr uint32_t kLeaveCard = 0;
inline constexpr uint32_t kResetCard = 1;

// Result codes the card layer tells apart.
inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kInvalidHandle = static_cast<int32_t>(0x80100003u);
inline constexpr int32_t kInvalidParameter = static_cast<int32_t>(0x80100004u);
inline constexpr int32_t kInsufficientBuffer = static_cast<int32_t>(0x80100008u);
inline constexpr int32_t kUnknownReader = static_cast<int32_t>(0x80100009u);
inline constexpr int32_t kSharingViolation = static_cast<int32_t>(0x8010000Bu);
inline constexpr int32_t kNoSmartcard = static_cast<int32_t>(0x8010000Cu);
inline constexpr int32_t kCommError = static_cast<int32_t>(0x80100013u);
inline constexpr int32_t kNoService = static_cast<int32_t>(0x8010001Du);
inline constexpr int32_t kServiceStopped = static_cast<int32_t>(0x8010001Eu);
inline constexpr int32_t kUnexpected = static_cast<int32_t>(0x8010001Fu);
inline constexpr int32_t kNoReadersAvailable = static_cast<int32_t>(0x8010002Eu);
inline constexpr int32_t kUnresponsiveCard = static_cast<int32_t>(0x80100066u);
inline constexpr int32_t kRemovedCard = static_cast<int32_t>(0x80100069u);

}  // namespace pcsc

struct PcscCardStatus {
  std::string readerName;  // UTF-8
  uint32_t state = 0;
  uint32_t protocol = 0;
  std::vector<uint8_t> atr;
};

class PcscApi {
 public:
  virtual ~PcscApi() = default;

  // User scope.
  virtual int32_t EstablishContext(PcscContext& context) = 0;
  virtual int32_t ReleaseContext(PcscContext context) = 0;
  // All reader names of all groups, in the service's order.
  virtual int32_t ListReaders(PcscContext context, std::vector<std::string>& names) = 0;
  virtual int32_t Connect(PcscContext context, const std::string& reader, uint32_t shareMode,
                          uint32_t preferredProtocols, PcscHandle& handle, uint32_t& activeProtocol) = 0;
  virtual int32_t Reconnect(PcscHandle handle, uint32_t shareMode, uint32_t preferredProtocols, uint32_t initialization,
                            uint32_t& activeProtocol) = 0;
  virtual int32_t Disconnect(PcscHandle handle, uint32_t disposition) = 0;
  virtual int32_t Status(PcscHandle handle, PcscCardStatus& status) = 0;
  virtual int32_t BeginTransaction(PcscHandle handle) = 0;
  // One exchange. protocolHeader is kProtocolT0 or kProtocolT1 (the send
  // header). At most receiveCapacity bytes come back; a longer answer is
  // the service's kInsufficientBuffer.
  virtual int32_t Transmit(PcscHandle handle, uint32_t protocolHeader, std::span<const uint8_t> command,
                           size_t receiveCapacity, std::vector<uint8_t>& answer) = 0;
};

// The binding to the system's PC/SC service (pcsc-lite, WinSCard).
std::unique_ptr<PcscApi> CreateSystemPcscApi();

}  // namespace platform
