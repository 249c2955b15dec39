// PcscApi bound to the Windows smart-card service (WinSCard, linked by
// import). The wide-character calls are used throughout: reader names are
// UTF-16 towards the service and UTF-8 at the PcscApi boundary. DWORD and
// LONG are 32-bit here; every length the service reports is checked against
// the buffer it describes before a byte of that buffer is read.
#include <windows.h>
#include <winscard.h>

#include <algorithm>
#include <climits>
#include <limits>

#include "platform/pcsc_api.h"

namespace platform {
namespace {

static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4, "WinSCard's DWORD and LONG are 32-bit");
static_assert(sizeof(SCARDCONTEXT) <= sizeof(PcscContext) && sizeof(SCARDHANDLE) <= sizeof(PcscHandle));
static_assert(pcsc::kSharingViolation == static_cast<int32_t>(SCARD_E_SHARING_VIOLATION));
static_assert(pcsc::kRemovedCard == static_cast<int32_t>(SCARD_W_REMOVED_CARD));
static_assert(pcsc::kNoService == static_cast<int32_t>(SCARD_E_NO_SERVICE));
static_assert(pcsc::kServiceStopped == static_cast<int32_t>(SCARD_E_SERVICE_STOPPED));
static_assert(pcsc::kInsufficientBuffer == static_cast<int32_t>(SCARD_E_INSUFFICIENT_BUFFER));
static_assert(pcsc::kUnknownReader == static_cast<int32_t>(SCARD_E_UNKNOWN_READER));
static_assert(pcsc::kNoReadersAvailable == static_cast<int32_t>(SCARD_E_NO_READERS_AVAILABLE));
static_assert(pcsc::kShareExclusive == SCARD_SHARE_EXCLUSIVE && pcsc::kShareShared == SCARD_SHARE_SHARED);
static_assert(pcsc::kProtocolT0 == SCARD_PROTOCOL_T0 && pcsc::kProtocolT1 == SCARD_PROTOCOL_T1);
static_assert(pcsc::kLeaveCard == SCARD_LEAVE_CARD && pcsc::kResetCard == SCARD_RESET_CARD);

// First-try buffer sizes of SCardStatusW; a longer answer is fetched again
// at the size the service reports.
constexpr DWORD kStatusNameChars = 256;
constexpr DWORD kStatusAtrBytes = 36;  // SCARD_ATR_LENGTH rounded up, as in SCARD_READERSTATEW
constexpr int kSizedAttempts = 3;      // the answer may grow between asking its size and fetching it

int32_t Code(LONG rc) { return static_cast<int32_t>(static_cast<uint32_t>(rc)); }

SCARDCONTEXT ToContext(PcscContext context) { return static_cast<SCARDCONTEXT>(context); }
SCARDHANDLE ToHandle(PcscHandle handle) { return static_cast<SCARDHANDLE>(handle); }

// UTF-8 -> UTF-16; false for text that is not valid UTF-8.
bool Widen(const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(text.size());
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (units <= 0) return false;
  wide.resize(static_cast<size_t>(units));
  units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), units);
  if (units <= 0) return false;
  wide.resize(static_cast<size_t>(units));
  return true;
}

// UTF-16 -> UTF-8 of units [text, text + units); an unpaired surrogate
// becomes U+FFFD.
std::string Narrow(const wchar_t* text, size_t units) {
  if (units == 0 || units > static_cast<size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(units);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), bytes, nullptr, nullptr);
  narrow.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  return narrow;
}

// The names of a multi-string, of which only the first `units` units count
// (the service's reported length, already capped at the buffer's size).
std::vector<std::string> SplitMultiString(const std::vector<wchar_t>& buffer, size_t units) {
  std::vector<std::string> names;
  units = std::min(units, buffer.size());
  size_t i = 0;
  while (i < units) {
    size_t end = i;
    while (end < units && buffer[end] != L'\0') ++end;
    if (end == i) break;  // the empty string that ends the list
    names.push_back(Narrow(buffer.data() + i, end - i));
    i = end + 1;
  }
  return names;
}

// The first name of a multi-string (SCardStatusW answers the reader's names).
std::string FirstName(const std::vector<wchar_t>& buffer, size_t units) {
  units = std::min(units, buffer.size());
  size_t end = 0;
  while (end < units && buffer[end] != L'\0') ++end;
  return Narrow(buffer.data(), end);
}

class WinScardApi final : public PcscApi {
 public:
  int32_t EstablishContext(PcscContext& context) override {
    SCARDCONTEXT c = 0;
    LONG rc = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &c);
    context = rc == SCARD_S_SUCCESS ? static_cast<PcscContext>(c) : 0;
    return Code(rc);
  }

  int32_t ReleaseContext(PcscContext context) override { return Code(SCardReleaseContext(ToContext(context))); }

  int32_t ListReaders(PcscContext context, std::vector<std::string>& names) override {
    names.clear();
    LONG rc = SCARD_S_SUCCESS;
    for (int attempt = 0; attempt < kSizedAttempts; ++attempt) {
      DWORD length = 0;
      rc = SCardListReadersW(ToContext(context), nullptr, nullptr, &length);
      if (rc != SCARD_S_SUCCESS) return Code(rc);
      if (length == 0 || length == SCARD_AUTOALLOCATE) return pcsc::kUnexpected;
      std::vector<wchar_t> buffer(length, L'\0');
      rc = SCardListReadersW(ToContext(context), nullptr, buffer.data(), &length);
      if (rc == SCARD_E_INSUFFICIENT_BUFFER) continue;
      if (rc != SCARD_S_SUCCESS) return Code(rc);
      names = SplitMultiString(buffer, length);
      return pcsc::kSuccess;
    }
    return Code(rc);
  }

  int32_t Connect(PcscContext context, const std::string& reader, uint32_t shareMode, uint32_t preferredProtocols,
                  PcscHandle& handle, uint32_t& activeProtocol) override {
    std::wstring name;
    if (!Widen(reader, name)) return pcsc::kUnknownReader;
    SCARDHANDLE h = 0;
    DWORD protocol = 0;
    LONG rc = SCardConnectW(ToContext(context), name.c_str(), shareMode, preferredProtocols, &h, &protocol);
    if (rc == SCARD_S_SUCCESS) {
      handle = static_cast<PcscHandle>(h);
      activeProtocol = static_cast<uint32_t>(protocol);
    }
    return Code(rc);
  }

  int32_t Reconnect(PcscHandle handle, uint32_t shareMode, uint32_t preferredProtocols, uint32_t initialization,
                    uint32_t& activeProtocol) override {
    DWORD protocol = 0;
    LONG rc = SCardReconnect(ToHandle(handle), shareMode, preferredProtocols, initialization, &protocol);
    if (rc == SCARD_S_SUCCESS) activeProtocol = static_cast<uint32_t>(protocol);
    return Code(rc);
  }

  int32_t Disconnect(PcscHandle handle, uint32_t disposition) override {
    return Code(SCardDisconnect(ToHandle(handle), disposition));
  }

  int32_t Status(PcscHandle handle, PcscCardStatus& status) override {
    std::vector<wchar_t> name(kStatusNameChars, L'\0');
    std::vector<uint8_t> atr(kStatusAtrBytes, 0);
    LONG rc = SCARD_S_SUCCESS;
    for (int attempt = 0; attempt < kSizedAttempts; ++attempt) {
      DWORD nameLength = static_cast<DWORD>(name.size());
      DWORD atrLength = static_cast<DWORD>(atr.size());
      DWORD state = 0;
      DWORD protocol = 0;
      rc = SCardStatusW(ToHandle(handle), name.data(), &nameLength, &state, &protocol, atr.data(), &atrLength);
      if (rc == SCARD_E_INSUFFICIENT_BUFFER) {
        // The lengths now say what the answer needs; grow what was short.
        if (nameLength > name.size() && nameLength != SCARD_AUTOALLOCATE) name.assign(nameLength, L'\0');
        if (atrLength > atr.size() && atrLength != SCARD_AUTOALLOCATE) atr.assign(atrLength, 0);
        continue;
      }
      if (rc != SCARD_S_SUCCESS) return Code(rc);
      status.readerName = FirstName(name, nameLength);
      status.state = static_cast<uint32_t>(state);
      status.protocol = static_cast<uint32_t>(protocol);
      status.atr.assign(atr.begin(),
                        atr.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(atrLength, atr.size())));
      return pcsc::kSuccess;
    }
    return Code(rc);
  }

  int32_t BeginTransaction(PcscHandle handle) override { return Code(SCardBeginTransaction(ToHandle(handle))); }

  int32_t Transmit(PcscHandle handle, uint32_t protocolHeader, std::span<const uint8_t> command, size_t receiveCapacity,
                   std::vector<uint8_t>& answer) override {
    answer.clear();
    const SCARD_IO_REQUEST* header = nullptr;
    if (protocolHeader == pcsc::kProtocolT0)
      header = SCARD_PCI_T0;
    else if (protocolHeader == pcsc::kProtocolT1)
      header = SCARD_PCI_T1;
    else
      return pcsc::kInvalidParameter;
    constexpr size_t kMaxLength = std::numeric_limits<DWORD>::max() - 1;  // all ones is SCARD_AUTOALLOCATE
    if (command.size() > kMaxLength || receiveCapacity > kMaxLength) return pcsc::kInvalidParameter;
    std::vector<uint8_t> receive(receiveCapacity, 0);
    DWORD received = static_cast<DWORD>(receive.size());
    LONG rc = SCardTransmit(ToHandle(handle), header, command.data(), static_cast<DWORD>(command.size()), nullptr,
                            receive.data(), &received);
    if (rc != SCARD_S_SUCCESS) return Code(rc);
    answer.assign(receive.begin(),
                  receive.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(received, receive.size())));
    return pcsc::kSuccess;
  }
};

}  // namespace

std::unique_ptr<PcscApi> CreateSystemPcscApi() { return std::make_unique<WinScardApi>(); }

}  // namespace platform
