/*
 * Builds the card commands and finds the PIN-entry class of a reader. The command functions fill a
 * CommandApdu, send it with Pcsc_Transmit on the caller's slot and return the status: 0 for
 * success, a card status word, or another error code, to be tested with CardOk. The commands
 * depend on card state, so the application is selected first, then a file, then its records are
 * read.
 */
#include "card/fisc_commands.h"
#include "base/return_codes.h"

#include <string>

namespace zk::card {
namespace {

struct PinPadReader {
  std::string_view prefix;
  int pinClass;
};

// Compared in this order: the newer Todos model before the older one.
constexpr PinPadReader kPinPadReaders[] = {
    {"Todos eCode Connectable II", 1},
    {"ACS ACR83U", 2},
    {"Todos eCode Connectable", 3},
    {"ACS APG8201", 1},
    {"CASTLES EZpad", 2},
};

constexpr uint8_t kSerialLe = 0x10;
constexpr uint8_t kF0Block[kPinBlockBytes] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};

// PC/SC error codes such as 0x80100001 are negative as int32_t, while %x expects an unsigned
// value.
uint32_t HexLog(int32_t rc) { return static_cast<uint32_t>(rc); }

}  // namespace

int ClassifyReader(std::string_view readerName) {
  if (readerName.empty()) return rc::kMissingText;
  // The first matching prefix wins. The first entry's name begins with the third's, so tried the
  // other way round a class 1 reader would come out as class 3.
  for (const auto& entry : kPinPadReaders)
    if (readerName.substr(0, entry.prefix.size()) == entry.prefix) return entry.pinClass;
  return kPinOnHost;
}

int ClassifyReader(const std::string* readerName) {
  return readerName ? ClassifyReader(std::string_view(*readerName)) : rc::kMissingText;
}

// Le is present although it is 0: without it Pcsc_Transmit would turn an answer that carries data
// into an error.
int32_t FiscII_SelectFiscIIAID(PcscLayer& layer, int slot) {
  return layer
      .Pcsc_Transmit(
          slot,
          {.cla = 0x00, .ins = 0xA4, .p1 = 0x04, .p2 = 0x00, .data = kFiscIIAid, .le = 0, .resendOnWrongLength = true})
      .status;
}

int32_t FiscII_SelectFiscIIAID(PcscLayer& layer, int slot, CDataProcess& log) {
  int32_t rc = FiscII_SelectFiscIIAID(layer, slot);
  log.Logf("    FiscII_SelectFiscIIAID, rc(hex)=0x%x", HexLog(rc));
  return rc;
}

// The identifier goes out high byte first, 0x1001 as 10 01.
int32_t FiscII_SelectEF(PcscLayer& layer, int slot, uint16_t fileId) {
  const uint8_t id[] = {static_cast<uint8_t>(fileId >> 8), static_cast<uint8_t>(fileId)};
  return layer.Pcsc_Transmit(slot, {.cla = 0x00, .ins = 0xA4, .p1 = 0x02, .p2 = 0x00, .data = id}).status;
}

int32_t ReadSerialBinary(PcscLayer& layer, int slot, std::vector<uint8_t>& answer) {
  ResponseApdu r = layer.Pcsc_Transmit(
      slot, {.cla = 0x00, .ins = 0xB0, .p1 = 0x00, .p2 = 0x00, .le = kSerialLe, .resendOnWrongLength = true});
  answer = std::move(r.data);
  return r.status;
}

// le is only a first request: when the card answers 6Cxx the command is sent again with xx, so the
// record can be shorter or longer than le and its size needs checking.
int32_t FiscII_ReadRecord(PcscLayer& layer, int slot, uint8_t record, uint8_t le, std::vector<uint8_t>& answer) {
  ResponseApdu r = layer.Pcsc_Transmit(
      slot, {.cla = 0x00, .ins = 0xB2, .p1 = record, .p2 = 0x04, .le = le, .resendOnWrongLength = true});
  answer = std::move(r.data);
  return r.status;
}

int32_t FiscII_VerifyPIN(PcscLayer& layer, int slot, const PinBlock& block) {
  return layer.Pcsc_Transmit(slot, {.cla = 0x00, .ins = 0x20, .p1 = 0x00, .p2 = 0x10, .data = block}).status;
}

int32_t FiscII_VerifyPIN(PcscLayer& layer, int slot, const PinBlock& block, CDataProcess& log) {
  int32_t rc = FiscII_VerifyPIN(layer, slot, block);
  log.Logf("    FiscII_VerifyPIN, rc(hex)=0x%x", HexLog(rc));
  return rc;
}

int32_t VerifyOnReaderKeypad(PcscLayer& layer, int slot) {
  return layer.Pcsc_Transmit(slot, {.cla = 0x80, .ins = 0x20, .p1 = 0x00, .p2 = 0x10}).status;
}

int32_t VerifyOpeningKeypadChange(PcscLayer& layer, int slot) {
  return layer.Pcsc_Transmit(slot, {.cla = 0x00, .ins = 0x20, .p1 = 0x00, .p2 = 0x10, .data = kF0Block}).status;
}

int32_t FiscII_UpdatePinRecord(PcscLayer& layer, int slot, const PinBlock& block) {
  return layer.Pcsc_Transmit(slot, {.cla = 0x00, .ins = 0xD2, .p1 = 0x01, .p2 = 0x04, .data = block}).status;
}

int32_t FiscII_WriteRecordWith_SNUM_Tac(PcscLayer& layer, int slot, std::span<const uint8_t> record,
                                        std::vector<uint8_t>& answer, CDataProcess& log) {
  answer.clear();
  // This result stands when the record is longer than kMaxLc: nothing is sent, answer stays empty,
  // and the log line is still written.
  int32_t rc = platform::pcsc::kInvalidParameter;
  if (record.size() <= kMaxLc) {
    ResponseApdu r = layer.Pcsc_Transmit(
        slot, {.cla = 0x00, .ins = 0xE2, .p1 = 0x10, .p2 = 0x80, .data = record, .le = 0, .resendOnWrongLength = true});
    answer = std::move(r.data);
    rc = r.status;
  }
  log.Logf("    FiscII_WriteRecordWith_SNUM_Tac, rc(hex)=0x%x", HexLog(rc));
  return rc;
}

}  // namespace zk::card
