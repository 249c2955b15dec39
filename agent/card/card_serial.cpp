/*
 * Takes the card serial number from a binary read made after the application is selected, and
 * checks it against an expected beginning.
 */
#include "card/card_serial.h"

#include <span>

#include "base/return_codes.h"
#include "card/fisc_commands.h"

namespace zk::card {
namespace {

constexpr size_t kSerialOffset = 4;

}  // namespace

int32_t subReadCardSN(PcscLayer& layer, CDataProcess& log, int slot, std::string& serial) {
  serial.clear();
  FiscII_SelectFiscIIAID(layer, slot);
  std::vector<uint8_t> answer;
  int32_t rc = ReadSerialBinary(layer, slot, answer);
  log.Logf("    subReadCardSN,rc=0x%x", static_cast<uint32_t>(rc));
  // An answer too short to hold bytes 4..11 cannot give a serial number.
  if (!CardOk(rc) || answer.size() < kSerialOffset + kSerialNumberLength / 2) return rc::kSerialReadFailed;
  // Eight bytes become 16 characters, so the answer must have at least 4 + 16 / 2 = 12 bytes.
  serial = HexUpper(std::span(answer).subspan(kSerialOffset, kSerialNumberLength / 2));
  return 0;
}

int32_t FiscII_CheckCardSN(PcscLayer& layer, CDataProcess& log, int slot, std::string_view expected) {
  std::string serial;
  int32_t rc = subReadCardSN(layer, log, slot, serial);
  if (rc != 0) return rc;
  // Case counts: expected must be upper-case hex. A text longer than 16 characters is a mismatch.
  if (expected.size() <= serial.size() && serial.compare(0, expected.size(), expected) == 0) return 0;
  return rc::kSerialMismatch;
}

}  // namespace zk::card
