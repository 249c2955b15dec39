// What one virtual card holds: its ATR and protocol, its files and records,
// its PIN, the PIN a PIN-pad reader would collect, its SNUM counter and TAC key,
// and the switches that make chosen commands fail. Loaded from a profile file
// (INI, every key documented in docs/virtual-card.md).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "secret_bytes.h"

namespace zk::vcard {

enum class Protocol { T0, T1 };

inline constexpr size_t kMaxRecordLength = 254;  // a record answer fits one short APDU
inline constexpr size_t kMaxRecords = 16;        // records per file
inline constexpr size_t kMaxAtrLength = 33;      // ISO 7816-3
inline constexpr size_t kReadBinaryLength = 16;  // bytes 4..11 are the card serial number
inline constexpr size_t kTacKeyLength = 16;      // two-key TDEA
inline constexpr int kMaxPinTries = 15;          // one hex digit in 63Cx
inline constexpr uint32_t kMaxSnum = 99999999;   // 8 decimal characters
inline constexpr size_t kSnumLength = 8;

using Record = std::vector<uint8_t>;

struct RecordFile {
  bool present = true;
  std::vector<Record> records;  // record n is records[n - 1]
};

struct CardProfile {
  std::string description;
  Protocol protocol = Protocol::T1;
  std::vector<uint8_t> atr;
  std::vector<uint8_t> selectResponse;  // answered to SELECT of the application
  std::vector<uint8_t> readBinary;      // kReadBinaryLength bytes
  std::optional<uint16_t> readBinaryStatus;
  std::optional<uint16_t> readRecordRunStatus;  // answer to every READ RECORD with P2 05

  RecordFile ef1001, ef1002, ef0001;
  bool ef00c2Present = true;

  SecretBytes pin;           // decimal digits
  SecretBytes keypadPin;     // what a PIN-pad reader's keypad delivers
  SecretBytes keypadNewPin;  // the new PIN of a keypad PIN change
  int pinTries = 3;
  int pinTriesLeft = 3;
  std::optional<uint16_t> wrongPinStatus;  // none: 63Cx with the tries left
  uint16_t blockedStatus = 0x6620;         // FISC II: the PIN was entered wrongly three times
  std::optional<uint16_t> verifyStatus;    // answered to every VERIFY with a PIN block
  std::optional<uint16_t> keypadStatus;    // the reader's answer instead of using its keypad
  std::optional<uint16_t> updateStatus;    // answered to UPDATE RECORD of EF 00C2

  uint32_t snum = 1;  // SNUM of the next record write
  SecretBytes tacKey;
  std::array<uint8_t, 2> tacKeyVersion{0x00, 0x01};
  bool writeRequiresPin = true;
  std::optional<uint16_t> writeStatus;
};

// Reads a profile; overrides are "section.key=value" texts applied on top of
// the file. False with a message naming the file, line and key on any fault.
bool LoadCardProfile(const std::filesystem::path& path, const std::vector<std::string>& overrides, CardProfile& out,
                     std::string& error);

// True for 6..12 decimal digits.
bool IsValidPin(std::string_view pin);

}  // namespace zk::vcard
