// The agent's PC/SC reader layer: the process's one PC/SC context, a table
// of 16 reader slots (name, open card handle, protocol header) and the
// operations every card command goes through. Callers address a reader by
// the slot index a connect reported. One lock covers every operation, so
// the browser watchers may disconnect or release from their own threads.
// The layer writes no log lines; callers log its codes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/return_codes.h"
#include "platform/pcsc_api.h"

namespace zk::card {

inline constexpr size_t kSlotCount = 16;
inline constexpr size_t kNamedSlots = 8;      // only slots 0..7 are found by name
inline constexpr size_t kSlotNameUnits = 64;  // including the terminator
inline constexpr size_t kMaxSlotNameLength = kSlotNameUnits - 1;
inline constexpr size_t kReaderListUnits = 1024;  // capacity of the reader multi-string
inline constexpr size_t kMaxAtrBytes = 80;        // ATR bytes reported to callers
inline constexpr size_t kSendBufferBytes = 300;
inline constexpr size_t kMaxLc = 255;
inline constexpr size_t kTransmitReceiveBytes = 256;
inline constexpr size_t kTransmitDataBytes = 256;
inline constexpr size_t kGetResponseReceiveBytes = 258;
inline constexpr size_t kReadRecordsReceiveBytes = 512;
// A card that keeps answering 6Cxx to the corrected command is not asked
// again after this many resends; the last 6Cxx is returned.
inline constexpr int kMaxWrongLengthResends = 2;

using ReaderNameTable = std::array<std::u16string, kSlotCount>;

// What a disconnect does to the card: reset it (the card forgets what was
// selected and verified), or leave it as it is for the next connection.
enum class CardDisposition { Reset, Leave };

// A command APDU for Pcsc_Transmit (Lc comes from the data).
struct CommandApdu {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  std::span<const uint8_t> data{};
  // The length the answer may carry (Le). None: a command that expects only
  // a status word, no Le goes out, and an answer with data is rc::kFailed.
  std::optional<uint32_t> le{};
  // 6Cxx: send again with the length the card named (at most
  // kMaxWrongLengthResends times), or return the 6Cxx as it is.
  bool resendOnWrongLength = false;
};

// What the card answered.
struct ResponseApdu {
  // 0 for 9000, a status word, rc::kFailed, platform::pcsc::kCommError (an
  // answer shorter than the status bytes) or a PC/SC error.
  int32_t status = 0;
  std::vector<uint8_t> data;  // without the status bytes, at most 256
  uint32_t length = 0;        // the data length the card reported (Le when nothing was reported)
};

class PcscLayer {
 public:
  using Wait = std::function<void(int milliseconds)>;

  // wait defaults to sleeping the thread; tests pass a recorder.
  explicit PcscLayer(platform::PcscApi& api, Wait wait = {});
  PcscLayer(const PcscLayer&) = delete;
  PcscLayer& operator=(const PcscLayer&) = delete;

  // Reader names of the system (at most 16, each of 1..63 characters;
  // longer names and a 17th reader are left out). 0, rc::kReaderUnavailable, or the
  // PC/SC error of the listing.
  int32_t Pcsc_ListReaders(ReaderNameTable& names, int& count);

  // Connects the named reader with the recovery ladder. On 0 the ATR (at
  // most 80 bytes) and slot are set; slot is also set with a sharing
  // violation that left the slot without a handle. Otherwise slot is -1.
  int32_t Pcsc_Connect(std::u16string_view reader, std::vector<uint8_t>& atr, int& slot);
  // The connect without most of the ladder.
  int32_t Pcsc_ConnectOnly(std::u16string_view reader, std::vector<uint8_t>& atr, int& slot);

  // nullptr, or a name beginning with "null"/"undefined" in any case: every
  // slot; an empty name: none; else the named slot. The card is reset
  // unless the caller leaves it as it is (its verified PIN included).
  // Result of the last SCardDisconnect, 0 when none was made.
  int32_t Pcsc_Disconnect(const std::u16string* reader, CardDisposition disposition = CardDisposition::Reset);

  // One command APDU, with 61xx answers fetched through GET RESPONSE and
  // 6Cxx answers resent as the command asks. A PC/SC error, a short answer
  // or a bad slot leaves the data empty.
  ResponseApdu Pcsc_Transmit(int slot, const CommandApdu& command);

  // READ RECORD of the record and all that follow (P2 05), with the three
  // length bytes on T=1 and, on T=0, only when a length is given. The
  // answer's data are the records without the status bytes; its length is
  // the count of those bytes when a length was given.
  ResponseApdu Pcsc_ReadRecords(int slot, uint8_t record, std::optional<uint32_t> length);

  // Forgets every slot (no SCardDisconnect) and releases the context.
  int32_t Pcsc_ReleaseContext();

  // The reader name kept in the slot table (empty for an unknown slot).
  std::u16string SlotReaderName(int slot) const;

 private:
  struct Slot {
    std::u16string name;
    std::optional<platform::PcscHandle> handle;
    uint32_t header = platform::pcsc::kProtocolNone;
  };

  int32_t Establish();
  void FillSlotNames();
  int32_t EnsureContext();
  int FindSlot(std::u16string_view reader) const;  // -1 when not in slots 0..7
  int ResolveSlot(std::u16string_view reader);
  void RefreshHeader(Slot& slot) const;
  int32_t ConnectInto(Slot& slot, std::u16string_view reader, uint32_t shareMode);
  int32_t FinishConnect(int index, int32_t error, bool transactionBegun, std::vector<uint8_t>& atr, int& slot);
  // Step 11: the handle's status gives the ATR; the slot's handle becomes
  // the current one.
  int32_t StatusStep(int index, platform::PcscHandle handle, std::vector<uint8_t>& atr, int& slot);
  void TakeStatus(int index, const platform::PcscCardStatus& status, std::vector<uint8_t>& atr, int& slot);
  // The status step for a handle taken over for reader: only when its
  // status names that reader (an answering handle may be another reader's).
  bool AnswersFor(int index, platform::PcscHandle handle, std::u16string_view reader, std::vector<uint8_t>& atr,
                  int& slot);
  // Steps of the connect ladder (pcsc_layer.cpp).
  bool ReuseAnsweringHandle(int index, std::u16string_view reader, std::optional<platform::PcscHandle> fallback,
                            std::vector<uint8_t>& atr, int& slot);
  void PauseAfterConnectError(int32_t error, const Slot& s) const;
  int32_t RenewContext(int pauseMs);
  bool TakeOverAnsweringHandle(int index, std::u16string_view reader, std::vector<uint8_t>& atr, int& slot);
  int32_t TransmitLocked(int slot, std::span<const uint8_t> command, size_t capacity, std::vector<uint8_t>& answer);
  bool ValidSlot(int slot) const { return slot >= 0 && static_cast<size_t>(slot) < kSlotCount; }
  void Pause(int milliseconds) const;

  platform::PcscApi& api_;
  Wait wait_;
  mutable std::mutex lock_;

  std::optional<platform::PcscContext> context_;
  bool contextReady_ = false;
  std::optional<platform::PcscHandle> currentHandle_;
  uint32_t activeProtocol_ = platform::pcsc::kProtocolNone;
  std::array<Slot, kSlotCount> slots_;
};

// Names of the system's reader list that fit a slot: 1..63 UTF-16 units,
// at most 16 of them, in the list's order. kInsufficientBuffer when the
// whole list (names, terminators and the final terminator) is longer than
// the 1024-unit list buffer.
int32_t ReaderNamesThatFit(const std::vector<std::string>& utf8Names, std::vector<std::u16string>& out);

}  // namespace zk::card
