#include "card/pcsc_layer.h"

#include <chrono>
#include <thread>

#include "base/return_codes.h"
#include "base/secure_bytes.h"
#include "base/text.h"

namespace zk::card {
namespace pcsc = platform::pcsc;

namespace {

constexpr uint32_t kBothProtocols = pcsc::kProtocolT0 | pcsc::kProtocolT1;

// Delays of the recovery steps, in milliseconds.
constexpr int kSecondContextDelay = 50;
constexpr int kListRetryBeforeRelease = 10;
constexpr int kListRetryAfterRelease = 100;
constexpr int kErrorPause = 50;
constexpr int kServiceRestartDelay = 20;
constexpr int kReconnectDelay = 20;
constexpr int kConnectOnlyRecoveryDelay = 30;
constexpr int kAfterDisconnectDelay = 30;
constexpr int kAfterReleaseDelay = 100;

constexpr uint8_t kSwWrongLength = 0x6C;
constexpr uint8_t kSwMoreData = 0x61;

bool IsDisconnectAllName(std::u16string_view name) {
  auto startsNoCase = [&](std::u16string_view prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char16_t c = name[i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return startsNoCase(u"null") || startsNoCase(u"undefined");
}

int32_t StatusWordResult(uint8_t sw1, uint8_t sw2) {
  int32_t sw = (static_cast<int32_t>(sw1) << 8) | sw2;
  return sw == 0x9000 ? 0 : sw;
}

}  // namespace

int32_t ReaderNamesThatFit(const std::vector<std::string>& utf8Names, std::vector<std::u16string>& out) {
  out.clear();
  size_t listUnits = 1;  // the multi-string's final terminator
  std::vector<std::u16string> wide;
  wide.reserve(utf8Names.size());
  for (const auto& name : utf8Names) {
    wide.push_back(Utf8ToUtf16(name));
    listUnits += wide.back().size() + 1;
  }
  if (listUnits > kReaderListUnits) return pcsc::kInsufficientBuffer;
  for (auto& name : wide) {
    if (out.size() == kSlotCount) break;
    // A name that cannot be kept whole is left out: a cut name would never
    // connect the reader it came from.
    if (name.empty() || name.size() > kMaxSlotNameLength) continue;
    out.push_back(std::move(name));
  }
  return 0;
}

PcscLayer::PcscLayer(platform::PcscApi& api, Wait wait) : api_(api), wait_(std::move(wait)) {}

void PcscLayer::Pause(int milliseconds) const {
  if (wait_)
    wait_(milliseconds);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int32_t PcscLayer::Establish() {
  platform::PcscContext context = 0;
  int32_t rc = api_.EstablishContext(context);
  if (rc == 0)
    context_ = context;
  else
    context_.reset();
  return rc;
}

void PcscLayer::FillSlotNames() {
  for (auto& slot : slots_) slot.name.clear();
  if (!context_) return;
  std::vector<std::string> names;
  if (api_.ListReaders(*context_, names) != 0) return;
  std::vector<std::u16string> fitting;
  if (ReaderNamesThatFit(names, fitting) != 0) return;
  for (size_t i = 0; i < fitting.size(); ++i) slots_[i].name = std::move(fitting[i]);
}

int PcscLayer::FindSlot(std::u16string_view reader) const {
  for (size_t i = 0; i < kNamedSlots; ++i)
    if (!slots_[i].name.empty() && slots_[i].name == reader) return static_cast<int>(i);
  return -1;
}

int PcscLayer::ResolveSlot(std::u16string_view reader) {
  int index = FindSlot(reader);
  if (index < 0) {
    FillSlotNames();
    index = FindSlot(reader);
  }
  return index < 0 ? 0 : index;
}

void PcscLayer::RefreshHeader(Slot& slot) const {
  if (activeProtocol_ == pcsc::kProtocolT0 || activeProtocol_ == pcsc::kProtocolT1) slot.header = activeProtocol_;
}

// The context, established lazily; a new context starts from an empty table.
int32_t PcscLayer::EnsureContext() {
  if (contextReady_ && context_) return 0;
  currentHandle_.reset();
  for (auto& s : slots_) s.handle.reset();
  int32_t rc = Establish();
  if (rc != 0) {
    contextReady_ = false;
    return rc;
  }
  FillSlotNames();
  contextReady_ = true;
  return 0;
}

int32_t PcscLayer::ConnectInto(Slot& slot, std::u16string_view reader, uint32_t shareMode) {
  platform::PcscHandle handle = 0;
  int32_t rc =
      api_.Connect(context_.value_or(0), Utf16ToUtf8(reader), shareMode, kBothProtocols, handle, activeProtocol_);
  if (rc == 0) {
    RefreshHeader(slot);
    currentHandle_ = handle;
    slot.handle = handle;
  }
  return rc;
}

void PcscLayer::TakeStatus(int index, const platform::PcscCardStatus& status, std::vector<uint8_t>& atr, int& slot) {
  size_t n = std::min(status.atr.size(), kMaxAtrBytes);
  atr.assign(status.atr.begin(), status.atr.begin() + static_cast<std::ptrdiff_t>(n));
  currentHandle_ = slots_[static_cast<size_t>(index)].handle;
  slot = index;
}

int32_t PcscLayer::StatusStep(int index, platform::PcscHandle handle, std::vector<uint8_t>& atr, int& slot) {
  platform::PcscCardStatus status;
  int32_t rc = api_.Status(handle, status);
  if (rc != 0) return rc;
  TakeStatus(index, status, atr, slot);
  return 0;
}

bool PcscLayer::AnswersFor(int index, platform::PcscHandle handle, std::u16string_view reader,
                           std::vector<uint8_t>& atr, int& slot) {
  platform::PcscCardStatus status;
  if (api_.Status(handle, status) != 0 || status.readerName != Utf16ToUtf8(reader)) return false;
  TakeStatus(index, status, atr, slot);
  return true;
}

int32_t PcscLayer::FinishConnect(int index, int32_t error, bool transactionBegun, std::vector<uint8_t>& atr,
                                 int& slot) {
  Slot& s = slots_[static_cast<size_t>(index)];
  RefreshHeader(s);
  if (s.handle) {
    if (!transactionBegun) api_.BeginTransaction(*s.handle);
    return StatusStep(index, *s.handle, atr, slot);
  }
  if (error == pcsc::kSharingViolation) {
    slot = index;
    return error;
  }
  if (error != 0) return error;
  atr.clear();
  slot = index;
  return 0;
}

int32_t PcscLayer::Pcsc_ListReaders(ReaderNameTable& names, int& count) {
  std::lock_guard guard(lock_);
  count = 0;
  if (!context_) {
    if (Establish() != 0) {
      Pause(kSecondContextDelay);
      if (Establish() != 0) {
        contextReady_ = false;
        return rc::kReaderUnavailable;
      }
    }
  }
  contextReady_ = true;
  std::vector<std::string> list;
  int32_t rc = api_.ListReaders(*context_, list);
  if (rc != 0) {
    Pause(kListRetryBeforeRelease);
    api_.ReleaseContext(*context_);
    context_.reset();
    Pause(kListRetryAfterRelease);
    rc = Establish();
    if (rc != 0) {
      contextReady_ = false;
      return rc;
    }
    rc = api_.ListReaders(*context_, list);
    if (rc != 0) return rc;
  }
  std::vector<std::u16string> fitting;
  rc = ReaderNamesThatFit(list, fitting);
  if (rc != 0) return rc;
  for (auto& entry : names) entry.clear();
  for (size_t i = 0; i < fitting.size(); ++i) names[i] = std::move(fitting[i]);
  count = static_cast<int>(fitting.size());
  return 0;
}

namespace {

bool IsServiceGone(int32_t error) { return error == pcsc::kNoService || error == pcsc::kServiceStopped; }

bool IsCardHeldOrGone(int32_t error) {
  return error == pcsc::kSharingViolation || error == pcsc::kRemovedCard || error == pcsc::kUnresponsiveCard;
}

}  // namespace

// Step 6: another connection holds the card exclusively; the slot's own
// handle, the handle that was current before this connect, or the current
// one may still answer. Only a handle that reaches this reader is taken: the
// current handle may be another reader's, connected since.
bool PcscLayer::ReuseAnsweringHandle(int index, std::u16string_view reader,
                                     std::optional<platform::PcscHandle> fallback, std::vector<uint8_t>& atr,
                                     int& slot) {
  Slot& s = slots_[static_cast<size_t>(index)];
  const std::optional<platform::PcscHandle> own = s.handle;
  if (own && AnswersFor(index, *own, reader, atr, slot)) return true;
  std::optional<platform::PcscHandle> asked = own;
  for (const auto& candidate : {fallback, currentHandle_}) {
    if (!candidate || candidate == asked || candidate == own) continue;
    asked = candidate;
    s.handle = candidate;
    if (AnswersFor(index, *candidate, reader, atr, slot)) return true;
    s.handle = own;
  }
  return false;
}

// Step 7: a short pause before recovering from an error that may pass.
void PcscLayer::PauseAfterConnectError(int32_t error, const Slot& s) const {
  if (error == pcsc::kUnexpected || IsServiceGone(error) ||
      ((error == pcsc::kSharingViolation || error == pcsc::kRemovedCard) && !s.handle))
    Pause(kErrorPause);
}

// Steps 8 (Pcsc_Connect) and 4 (Pcsc_ConnectOnly): release the context and
// establish a new one, with a pause on either side.
int32_t PcscLayer::RenewContext(int pauseMs) {
  Pause(pauseMs);
  if (context_) api_.ReleaseContext(*context_);
  context_.reset();
  Pause(pauseMs);
  return Establish();
}

// Step 9 with a handle in the slot: the slot's handle, then the current
// one, may still reach this reader's card. When neither does, the slot's
// handle is dead (the card was pulled or swapped under it) and is let go:
// as long as it is open it keeps its hold on the reader, and every new
// connection to it meets a sharing violation. The current handle, when it
// is another reader's, stays as it is.
bool PcscLayer::TakeOverAnsweringHandle(int index, std::u16string_view reader, std::vector<uint8_t>& atr, int& slot) {
  Slot& s = slots_[static_cast<size_t>(index)];
  RefreshHeader(s);
  const platform::PcscHandle own = *s.handle;
  if (AnswersFor(index, own, reader, atr, slot)) return true;
  if (currentHandle_ && *currentHandle_ != own) {
    const platform::PcscHandle current = *currentHandle_;
    s.handle = current;
    if (AnswersFor(index, current, reader, atr, slot)) return true;
    s.handle = own;
  }
  api_.Disconnect(own, pcsc::kLeaveCard);
  s.handle.reset();
  if (currentHandle_ == own) currentHandle_.reset();
  return false;
}

// The recovering connect, step by step.
int32_t PcscLayer::Pcsc_Connect(std::u16string_view reader, std::vector<uint8_t>& atr, int& slot) {
  std::lock_guard guard(lock_);
  slot = -1;
  atr.clear();

  // 1. Context (established lazily, with a fresh slot table).
  if (int32_t rc = EnsureContext(); rc != 0) return rc;
  // 2. Fallback handle.
  const std::optional<platform::PcscHandle> fallback = currentHandle_;
  // 3. Slot look-up.
  const int index = ResolveSlot(reader);
  Slot& s = slots_[static_cast<size_t>(index)];

  // 4. Exclusive connect; 5. on success, the status.
  int32_t error = ConnectInto(s, reader, pcsc::kShareExclusive);
  if (error == 0) return StatusStep(index, *s.handle, atr, slot);

  // 6. Sharing violation: reuse a handle of ours that still answers.
  if (error == pcsc::kSharingViolation && ReuseAnsweringHandle(index, reader, fallback, atr, slot)) return 0;

  // 7. Pause.
  PauseAfterConnectError(error, s);

  // 8. Service restart: a new context, and one more exclusive connect.
  if (IsServiceGone(error)) {
    if (int32_t rc = RenewContext(kServiceRestartDelay); rc != 0) return rc;
    error = ConnectInto(s, reader, pcsc::kShareExclusive);
    if (error == 0) return FinishConnect(index, 0, /*transactionBegun=*/true, atr, slot);
    s.handle.reset();
  }

  // 9. Shared fallback, or a reconnect with reset for any other error.
  if (IsCardHeldOrGone(error)) {
    if (s.handle) {
      if (TakeOverAnsweringHandle(index, reader, atr, slot)) return 0;
      error = ConnectInto(s, reader, pcsc::kShareShared);
      if (error != 0) return error;
    } else {
      // The reader the caller asked for, also when it lives outside slots
      // 0..7 and slot 0 holds another reader's name.
      error = ConnectInto(s, reader, pcsc::kShareShared);
      if (error != 0) s.handle.reset();
    }
  } else if (error != 0 && s.handle) {
    Pause(kReconnectDelay);
    error = api_.Reconnect(*s.handle, pcsc::kShareExclusive, kBothProtocols, pcsc::kResetCard, activeProtocol_);
  }

  // 10. Finish (begin the transaction); 11. the status.
  return FinishConnect(index, error, /*transactionBegun=*/false, atr, slot);
}

// The connect without most of the ladder.
int32_t PcscLayer::Pcsc_ConnectOnly(std::u16string_view reader, std::vector<uint8_t>& atr, int& slot) {
  std::lock_guard guard(lock_);
  slot = -1;
  atr.clear();
  // 1. Context and slot look-up as in Pcsc_Connect (no fallback handle).
  if (int32_t rc = EnsureContext(); rc != 0) return rc;
  const int index = ResolveSlot(reader);
  Slot& s = slots_[static_cast<size_t>(index)];

  // 2. Exclusive connect.
  int32_t error = ConnectInto(s, reader, pcsc::kShareExclusive);
  if (error == 0) return FinishConnect(index, 0, /*transactionBegun=*/true, atr, slot);
  // 3. Sharing violation: returned at once.
  if (error == pcsc::kSharingViolation) return error;

  // 4. A new context (its result does not matter: the connect tells), one
  // more exclusive connect, then a shared one.
  RenewContext(kConnectOnlyRecoveryDelay);
  error = ConnectInto(s, reader, pcsc::kShareExclusive);
  if (error != 0) {
    s.handle.reset();
    if (IsCardHeldOrGone(error)) {
      error = ConnectInto(s, reader, pcsc::kShareShared);
      if (error != 0) s.handle.reset();
    }
  }
  // 5. Finish and status as in Pcsc_Connect.
  return FinishConnect(index, error, /*transactionBegun=*/false, atr, slot);
}

int32_t PcscLayer::Pcsc_Disconnect(const std::u16string* reader, CardDisposition disposition) {
  std::lock_guard guard(lock_);
  const uint32_t how = disposition == CardDisposition::Leave ? pcsc::kLeaveCard : pcsc::kResetCard;
  int32_t result = 0;
  if (reader && !reader->empty() && !IsDisconnectAllName(*reader)) {
    int index = FindSlot(*reader);
    Slot& s = slots_[static_cast<size_t>(index < 0 ? 0 : index)];
    if (s.handle) {
      result = api_.Disconnect(*s.handle, how);
      s.handle.reset();
    }
  } else if (!reader || !reader->empty()) {
    for (size_t i = 0; i < kNamedSlots; ++i) {
      if (slots_[i].handle) {
        result = api_.Disconnect(*slots_[i].handle, how);
        slots_[i].handle.reset();
      }
    }
    for (auto& s : slots_) s.name.clear();
  }
  currentHandle_.reset();
  Pause(kAfterDisconnectDelay);
  return result;
}

int32_t PcscLayer::Pcsc_ReleaseContext() {
  std::lock_guard guard(lock_);
  for (auto& s : slots_) {
    s.handle.reset();
    s.name.clear();
  }
  int32_t result = 0;
  if (context_) {
    result = api_.ReleaseContext(*context_);
    context_.reset();
    Pause(kAfterReleaseDelay);
  }
  currentHandle_.reset();
  contextReady_ = false;
  return result;
}

int32_t PcscLayer::TransmitLocked(int slot, std::span<const uint8_t> command, size_t capacity,
                                  std::vector<uint8_t>& answer) {
  const Slot& s = slots_[static_cast<size_t>(slot)];
  if (!s.handle) return pcsc::kInvalidHandle;
  if (s.header != pcsc::kProtocolT0 && s.header != pcsc::kProtocolT1) return pcsc::kInvalidParameter;
  return api_.Transmit(*s.handle, s.header, command, capacity, answer);
}

ResponseApdu PcscLayer::Pcsc_Transmit(int slot, const CommandApdu& apdu) {
  std::lock_guard guard(lock_);
  ResponseApdu out;
  out.length = apdu.le.value_or(0);
  auto status = [&](int32_t code) {
    out.status = code;
    return out;
  };
  const std::span<const uint8_t> data = apdu.data;
  if (!ValidSlot(slot) || data.size() > kMaxLc) return status(pcsc::kInvalidParameter);
  const bool t1 = slots_[static_cast<size_t>(slot)].header == pcsc::kProtocolT1;
  const bool t0 = slots_[static_cast<size_t>(slot)].header == pcsc::kProtocolT0;
  const bool expectsData = apdu.le.has_value();
  uint32_t le = apdu.le.value_or(0);
  int resends = 0;
  std::vector<uint8_t> answer;

  for (;;) {
    // The data may be a PIN block: the buffer is wiped when released.
    SecureBytes command;
    command.reserve(kSendBufferBytes);
    command.insert(command.end(), {apdu.cla, apdu.ins, apdu.p1, apdu.p2});
    if (!data.empty()) {
      command.push_back(static_cast<uint8_t>(data.size()));
      command.insert(command.end(), data.begin(), data.end());
    }
    // Le goes out on T=1 whenever a length is expected (also on a resend
    // after 6Cxx, which carries the length the card named), and on T=0
    // only for commands without data: T=0 fetches the answer of a command
    // with data through 61xx and GET RESPONSE.
    if (expectsData && (t1 || (t0 && data.empty()))) command.push_back(static_cast<uint8_t>(le));

    int32_t rc = TransmitLocked(slot, command, kTransmitReceiveBytes, answer);
    if (rc != 0) return status(rc);
    if (answer.size() < 2) return status(pcsc::kCommError);

    if (answer.size() == 2) {
      const uint8_t sw1 = answer[0];
      const uint8_t sw2 = answer[1];
      if (sw1 == kSwWrongLength) {
        if (!apdu.resendOnWrongLength || resends == kMaxWrongLengthResends) return status(StatusWordResult(sw1, sw2));
        ++resends;
        le = sw2;
        continue;
      }
      if (sw1 == kSwMoreData) {
        uint8_t getLength = sw2;
        if (expectsData) {
          getLength = static_cast<uint8_t>(std::max<uint32_t>(le & 0xFF, sw2));
          out.length = sw2;
        }
        const uint8_t getResponse[] = {0x00, 0xC0, 0x00, 0x00, getLength};
        std::vector<uint8_t> fetched;
        rc = TransmitLocked(slot, getResponse, kGetResponseReceiveBytes, fetched);
        if (rc != 0 || fetched.size() <= 2) {
          if (expectsData) out.length = 0;
          if (rc != 0) return status(rc);
          if (fetched.size() < 2) return status(pcsc::kCommError);
          // Only a status word: nothing was fetched.
          return status(StatusWordResult(fetched[0], fetched[1]));
        }
        // The data bytes, as many as the card announced (61 00 announces 256).
        size_t available = fetched.size() - 2;
        size_t announced = sw2 == 0 ? kTransmitDataBytes : sw2;
        size_t n = std::min({available, announced, kTransmitDataBytes});
        out.data.assign(fetched.begin(), fetched.begin() + static_cast<std::ptrdiff_t>(n));
        if (expectsData) out.length = static_cast<uint32_t>(n);
        return status(0);
      }
      if (expectsData) out.length = 0;
      return status(StatusWordResult(sw1, sw2));
    }

    // Data came back for a command that expected none.
    if (!expectsData) return status(rc::kFailed);
    size_t n = std::min(answer.size() - 2, kTransmitDataBytes);
    out.length = static_cast<uint32_t>(answer.size() - 2);
    out.data.assign(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(n));
    return status(StatusWordResult(answer[answer.size() - 2], answer[answer.size() - 1]));
  }
}

ResponseApdu PcscLayer::Pcsc_ReadRecords(int slot, uint8_t record, std::optional<uint32_t> length) {
  std::lock_guard guard(lock_);
  ResponseApdu out;
  out.length = length.value_or(0);
  if (!ValidSlot(slot)) {
    out.status = pcsc::kInvalidParameter;
    return out;
  }
  const bool t1 = slots_[static_cast<size_t>(slot)].header == pcsc::kProtocolT1;
  std::vector<uint8_t> command{0x00, 0xB2, record, 0x05};
  if (t1 || length) {
    uint32_t value = length.value_or(0);
    command.push_back(static_cast<uint8_t>(value >> 16));
    command.push_back(static_cast<uint8_t>(value >> 8));
    command.push_back(static_cast<uint8_t>(value));
  }
  std::vector<uint8_t> answer;
  out.status = TransmitLocked(slot, command, kReadRecordsReceiveBytes, answer);
  if (out.status != 0) return out;
  if (answer.size() < 2) {
    out.status = pcsc::kCommError;
    return out;
  }
  if (answer.size() > 2 && length) out.length = static_cast<uint32_t>(answer.size() - 2);
  out.data.assign(answer.begin(), answer.end() - 2);
  out.status = StatusWordResult(answer[answer.size() - 2], answer[answer.size() - 1]);
  return out;
}

std::u16string PcscLayer::SlotReaderName(int slot) const {
  std::lock_guard guard(lock_);
  if (!ValidSlot(slot)) return {};
  return slots_[static_cast<size_t>(slot)].name;
}

}  // namespace zk::card
