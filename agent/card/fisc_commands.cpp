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

uint32_t HexLog(int32_t rc) { return static_cast<uint32_t>(rc); }

}  // namespace

int ClassifyReader(std::string_view readerName) {
  if (readerName.empty()) return rc::kMissingText;
  for (const auto& entry : kPinPadReaders)
    if (readerName.substr(0, entry.prefix.size()) == entry.prefix) return entry.pinClass;
  return kPinOnHost;
}

int ClassifyReader(const std::string* readerName) {
  return readerName ? ClassifyReader(std::string_view(*readerName)) : rc::kMissingText;
}

int32_t SelectFiscIIApplication(PcscLayer& layer, int slot, uint32_t* answerLength) {
  uint32_t cell = 0;
  std::vector<uint8_t> answer;
  int32_t rc = layer.Pcsc_Transmit(slot, 0x00, 0xA4, 0x04, 0x00, kFiscIIAid, &answer, &cell);
  if (answerLength) *answerLength = cell;
  return rc;
}

int32_t FiscII_SelectFiscIIAID(PcscLayer& layer, int slot, CDataProcess& log) {
  int32_t rc = SelectFiscIIApplication(layer, slot);
  log.Logf("    FiscII_SelectFiscIIAID, rc(hex)=0x%x", HexLog(rc));
  return rc;
}

int32_t FiscII_SelectEF(PcscLayer& layer, int slot, uint16_t fileId) {
  const uint8_t id[] = {static_cast<uint8_t>(fileId >> 8), static_cast<uint8_t>(fileId)};
  return layer.Pcsc_Transmit(slot, 0x00, 0xA4, 0x02, 0x00, id, nullptr, nullptr);
}

int32_t ReadSerialBinary(PcscLayer& layer, int slot, std::vector<uint8_t>& answer) {
  uint32_t cell = kSerialLe;
  return layer.Pcsc_Transmit(slot, 0x00, 0xB0, 0x00, 0x00, {}, &answer, &cell);
}

int32_t FiscII_ReadRecord(PcscLayer& layer, int slot, uint8_t record, uint8_t le, std::vector<uint8_t>& answer) {
  uint32_t cell = le;
  answer.clear();
  return layer.Pcsc_Transmit(slot, 0x00, 0xB2, record, 0x04, {}, &answer, &cell);
}

int32_t VerifyPinBlock(PcscLayer& layer, int slot, const PinBlock& block) {
  return layer.Pcsc_Transmit(slot, 0x00, 0x20, 0x00, 0x10, block, nullptr, nullptr);
}

int32_t FiscII_VerifyPIN(PcscLayer& layer, int slot, const PinBlock& block, CDataProcess& log) {
  int32_t rc = VerifyPinBlock(layer, slot, block);
  log.Logf("    FiscII_VerifyPIN, rc(hex)=0x%x", HexLog(rc));
  return rc;
}

int32_t VerifyOnReaderKeypad(PcscLayer& layer, int slot) {
  return layer.Pcsc_Transmit(slot, 0x80, 0x20, 0x00, 0x10, {}, nullptr, nullptr);
}

int32_t VerifyOpeningKeypadChange(PcscLayer& layer, int slot) {
  return layer.Pcsc_Transmit(slot, 0x00, 0x20, 0x00, 0x10, kF0Block, nullptr, nullptr);
}

int32_t FiscII_UpdatePinRecord(PcscLayer& layer, int slot, const PinBlock& block) {
  return layer.Pcsc_Transmit(slot, 0x00, 0xD2, 0x01, 0x04, block, nullptr, nullptr);
}

int32_t FiscII_WriteRecordWith_SNUM_Tac(PcscLayer& layer, int slot, std::span<const uint8_t> record,
                                        std::vector<uint8_t>& answer, CDataProcess& log) {
  uint32_t cell = 0;
  answer.clear();
  int32_t rc = record.size() > kMaxLc ? platform::pcsc::kInvalidParameter
                                      : layer.Pcsc_Transmit(slot, 0x00, 0xE2, 0x10, 0x80, record, &answer, &cell);
  log.Logf("    FiscII_WriteRecordWith_SNUM_Tac, rc(hex)=0x%x", HexLog(rc));
  return rc;
}

}  // namespace zk::card
