// The FISC II card itself: answers each command APDU as the chip would, by the
// transport rules of its protocol (T=1, or T=0 with 61xx / GET RESPONSE and
// 6Cxx), and keeps the state of one card: what is selected, whether the PIN
// was verified, the retry counter, the PIN, the SNUM counter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "card_profile.h"
#include "command_apdu.h"

namespace zk::vcard {

inline constexpr size_t kMaxTransactionRecord = 128;  // WRITE RECORD WITH SNUM/TAC data
inline constexpr size_t kWriteAnswerLength = 19;      // 00, SNUM, key version, TAC

// FISC II application identifier.
inline constexpr uint8_t kFiscAid[] = {0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01};

class FiscCard {
 public:
  // keypadClass: the reader the card sits in (see reader_keypad.h).
  FiscCard(CardProfile profile, int keypadClass);

  const std::vector<uint8_t>& Atr() const { return profile_.atr; }

  // Power off, power on and reset all end the session state: nothing
  // selected, PIN not verified, no pending T=0 answer. PIN, retry counter and
  // SNUM counter stay, as on a real card.
  void ResetSession();

  // The response APDU (data and status word) to one command APDU.
  std::vector<uint8_t> Process(std::span<const uint8_t> apdu);

  // A remark about the last command for the APDU log (keypad use), or empty.
  const std::string& LastNote() const { return note_; }

 private:
  struct Reply {
    std::vector<uint8_t> data;
    uint16_t sw = 0x9000;
  };
  enum class CurrentFile { None, Ef1001, Ef1002, Ef0001, Ef00C2 };

  Reply Dispatch(const CommandApdu& c);
  Reply GetResponse(const CommandApdu& c);
  Reply Select(const CommandApdu& c);
  Reply ReadBinary(const CommandApdu& c);
  Reply ReadRecord(const CommandApdu& c);
  Reply Verify(const CommandApdu& c);
  Reply KeypadVerify(const CommandApdu& c);
  Reply UpdateRecord(const CommandApdu& c);
  Reply WriteRecord(const CommandApdu& c);

  // The card's PIN check with retry counter (after any keypad substitution).
  uint16_t CheckPinBlock(std::span<const uint8_t> block);
  uint16_t CheckPin(std::string_view digits);
  const RecordFile* SelectedRecordFile() const;
  std::vector<uint8_t> Deliver(const CommandApdu& c, Reply reply);

  CardProfile profile_;
  int keypadClass_;
  bool applicationSelected_ = false;
  CurrentFile current_ = CurrentFile::None;
  bool pinVerified_ = false;
  std::vector<uint8_t> pending_;  // T=0 answer waiting for GET RESPONSE
  uint16_t pendingSw_ = 0x9000;
  bool hasPending_ = false;
  std::string note_;
};

// The 8-byte PIN block of a digit text: two digits per byte, high nibble
// first, an odd last digit with F, FF up to 8 bytes. Nothing for bad input.
std::optional<std::array<uint8_t, 8>> PinBlockOf(std::string_view digits);

}  // namespace zk::vcard
