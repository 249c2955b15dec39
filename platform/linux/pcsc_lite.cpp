// PcscApi bound to pcsc-lite (the narrow-character calls; names are UTF-8).
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <algorithm>
#include <cstring>

#include "platform/pcsc_api.h"

namespace platform {
namespace {

// Result codes, share modes, protocols and dispositions cross this class without a translation
// table, so the portable values must equal the library's. A difference stops the build here
// instead of making a caller misread a result.
static_assert(pcsc::kSharingViolation == static_cast<int32_t>(SCARD_E_SHARING_VIOLATION));
static_assert(pcsc::kRemovedCard == static_cast<int32_t>(SCARD_W_REMOVED_CARD));
static_assert(pcsc::kNoService == static_cast<int32_t>(SCARD_E_NO_SERVICE));
static_assert(pcsc::kServiceStopped == static_cast<int32_t>(SCARD_E_SERVICE_STOPPED));
static_assert(pcsc::kInsufficientBuffer == static_cast<int32_t>(SCARD_E_INSUFFICIENT_BUFFER));
static_assert(pcsc::kShareExclusive == SCARD_SHARE_EXCLUSIVE && pcsc::kShareShared == SCARD_SHARE_SHARED);
static_assert(pcsc::kProtocolT0 == SCARD_PROTOCOL_T0 && pcsc::kProtocolT1 == SCARD_PROTOCOL_T1);
static_assert(pcsc::kLeaveCard == SCARD_LEAVE_CARD && pcsc::kResetCard == SCARD_RESET_CARD);

// Status passes buffers of fixed size and does not retry, so a name or ATR that does not fit comes
// back as the library's error code.
constexpr size_t kStatusNameBytes = 256;
constexpr size_t kStatusAtrBytes = 256;
constexpr int kListAttempts = 3;  // the list may grow between the two calls

// LONG is 64 bits wide on 64-bit Linux. Only the low 32 bits are kept, so
// SCARD_E_SHARING_VIOLATION (0x8010000B) becomes the same negative int32_t as in the asserts
// above, whether or not the LONG was sign-extended.
int32_t Code(LONG rc) { return static_cast<int32_t>(static_cast<uint32_t>(rc)); }

class PcscLiteApi final : public PcscApi {
 public:
  int32_t EstablishContext(PcscContext& context) override {
    SCARDCONTEXT c = 0;
    LONG rc = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &c);
    // A failed call leaves 0 in context, never an old value.
    context = rc == SCARD_S_SUCCESS ? static_cast<PcscContext>(c) : 0;
    return Code(rc);
  }

  int32_t ReleaseContext(PcscContext context) override {
    return Code(SCardReleaseContext(static_cast<SCARDCONTEXT>(context)));
  }

  // Asks for the length with a null buffer, then fetches the list into a buffer of that size. A
  // failure at either call returns its code with names empty.
  int32_t ListReaders(PcscContext context, std::vector<std::string>& names) override {
    names.clear();
    LONG rc = SCARD_S_SUCCESS;
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
      // Reset on each attempt, because the fetching call below writes to length too.
      DWORD length = 0;
      rc = SCardListReaders(static_cast<SCARDCONTEXT>(context), nullptr, nullptr, &length);
      if (rc != SCARD_S_SUCCESS) return Code(rc);
      // The spare zero byte ends the last name even if the list came without its own terminator,
      // so building a string from the buffer cannot run past its end.
      std::vector<char> buffer(length + 1, '\0');
      rc = SCardListReaders(static_cast<SCARDCONTEXT>(context), nullptr, buffer.data(), &length);
      // A reader attached between the two calls made the list longer: ask for the length again.
      if (rc == SCARD_E_INSUFFICIENT_BUFFER) continue;
      if (rc != SCARD_S_SUCCESS) return Code(rc);
      size_t end = std::min<size_t>(length, buffer.size() - 1);
      // The list is a row of NUL-terminated names closed by an empty one. For "A\0BC\0\0" (length
      // 6), i goes 0, 2, 5; the empty name at 5 ends the loop with "A" and "BC".
      for (size_t i = 0; i < end;) {
        std::string name(buffer.data() + i);
        if (name.empty()) break;
        i += name.size() + 1;
        names.push_back(std::move(name));
      }
      return 0;
    }
    // Reached when each attempt found the list grown; the caller gets the insufficient-buffer
    // code.
    return Code(rc);
  }

  int32_t Connect(PcscContext context, const std::string& reader, uint32_t shareMode, uint32_t preferredProtocols,
                  PcscHandle& handle, uint32_t& activeProtocol) override {
    SCARDHANDLE h = 0;
    DWORD protocol = 0;
    LONG rc =
        SCardConnect(static_cast<SCARDCONTEXT>(context), reader.c_str(), shareMode, preferredProtocols, &h, &protocol);
    // On failure handle and activeProtocol keep what the caller had in them, so the result code
    // must be looked at first.
    if (rc == SCARD_S_SUCCESS) {
      handle = static_cast<PcscHandle>(h);
      activeProtocol = static_cast<uint32_t>(protocol);
    }
    return Code(rc);
  }

  // The handle stays the same, but the protocol may differ from the one Connect reported; later
  // Transmit calls need the new activeProtocol. initialization says what is done to the card, such
  // as leaving or resetting it.
  int32_t Reconnect(PcscHandle handle, uint32_t shareMode, uint32_t preferredProtocols, uint32_t initialization,
                    uint32_t& activeProtocol) override {
    DWORD protocol = 0;
    LONG rc =
        SCardReconnect(static_cast<SCARDHANDLE>(handle), shareMode, preferredProtocols, initialization, &protocol);
    if (rc == SCARD_S_SUCCESS) activeProtocol = static_cast<uint32_t>(protocol);
    return Code(rc);
  }

  int32_t Disconnect(PcscHandle handle, uint32_t disposition) override {
    return Code(SCardDisconnect(static_cast<SCARDHANDLE>(handle), disposition));
  }

  int32_t Status(PcscHandle handle, PcscCardStatus& status) override {
    char name[kStatusNameBytes] = {};
    DWORD nameLength = sizeof name;
    DWORD state = 0;
    DWORD protocol = 0;
    BYTE atr[kStatusAtrBytes] = {};
    DWORD atrLength = sizeof atr;
    LONG rc = SCardStatus(static_cast<SCARDHANDLE>(handle), name, &nameLength, &state, &protocol, atr, &atrLength);
    if (rc != SCARD_S_SUCCESS) return Code(rc);
    // The length reported by the library counts the terminator, so the name is cut at its first
    // NUL instead, or at the end of the buffer.
    status.readerName.assign(name, strnlen(name, sizeof name));
    status.state = static_cast<uint32_t>(state);
    status.protocol = static_cast<uint32_t>(protocol);
    status.atr.assign(atr, atr + std::min<size_t>(atrLength, sizeof atr));
    return 0;
  }

  // Waits while another connection holds a transaction on the same card.
  int32_t BeginTransaction(PcscHandle handle) override {
    return Code(SCardBeginTransaction(static_cast<SCARDHANDLE>(handle)));
  }

  int32_t Transmit(PcscHandle handle, uint32_t protocolHeader, std::span<const uint8_t> command, size_t receiveCapacity,
                   std::vector<uint8_t>& answer) override {
    // Cleared before anything can fail, so an error never leaves an earlier answer behind.
    answer.clear();
    const SCARD_IO_REQUEST* header = nullptr;
    // The header must match the protocol in use on the connection. Any value but exactly T0 or T1,
    // including both bits together, is refused before anything is sent to the card.
    if (protocolHeader == pcsc::kProtocolT0)
      header = SCARD_PCI_T0;
    else if (protocolHeader == pcsc::kProtocolT1)
      header = SCARD_PCI_T1;
    else
      return pcsc::kInvalidParameter;
    // receiveCapacity must leave room for the status bytes that end a card's answer as well as its
    // data.
    std::vector<uint8_t> receive(receiveCapacity, 0);
    DWORD received = static_cast<DWORD>(receive.size());
    LONG rc = SCardTransmit(static_cast<SCARDHANDLE>(handle), header, command.data(),
                            static_cast<DWORD>(command.size()), nullptr, receive.data(), &received);
    if (rc != SCARD_S_SUCCESS) return Code(rc);
    answer.assign(receive.begin(),
                  receive.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(received, receive.size())));
    return 0;
  }
};

}  // namespace

std::unique_ptr<PcscApi> CreateSystemPcscApi() { return std::make_unique<PcscLiteApi>(); }

}  // namespace platform
