// The APDUs of the FISC II application, sent through the PC/SC layer on the
// slot a connect reported, and the PIN-pad reader table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/text.h"
#include "card/pcsc_layer.h"
#include "card/pin_block.h"

namespace zk::card {

inline constexpr uint8_t kFiscIIAid[] = {0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01};
inline constexpr uint16_t kEf1001 = 0x1001;
inline constexpr uint16_t kEf1002 = 0x1002;
inline constexpr uint16_t kEf0001 = 0x0001;
inline constexpr uint16_t kEf00C2 = 0x00C2;

inline constexpr int32_t kSw9000 = 0x9000;
inline constexpr int32_t kSwPinWrong6608 = 0x6608;
inline constexpr int32_t kSwPinBlocked6620 = 0x6620;  // entered wrongly three times
inline constexpr int32_t kSwKeypad69F0 = 0x69F0;

inline bool CardOk(int32_t rc) { return rc == 0 || rc == kSw9000; }

// PIN-entry classes of the readers.
inline constexpr int kPinOnHost = 0;
// Class 0..3 from the name's beginning, or 0x1003 for a missing/empty name.
int ClassifyReader(const std::string* readerName);
int ClassifyReader(std::string_view readerName);

// 00 A4 04 00 08 <AID>, Le 00. The form with a log object writes
// "    FiscII_SelectFiscIIAID, rc(hex)=0x%x".
int32_t FiscII_SelectFiscIIAID(PcscLayer& layer, int slot);
int32_t FiscII_SelectFiscIIAID(PcscLayer& layer, int slot, CDataProcess& log);

// 00 A4 02 00 02 <id>, no Le.
int32_t FiscII_SelectEF(PcscLayer& layer, int slot, uint16_t fileId);

// 00 B0 00 00, Le 10: the 16 bytes the serial number comes from.
int32_t ReadSerialBinary(PcscLayer& layer, int slot, std::vector<uint8_t>& answer);

// 00 B2 <record> 04, Le as given; answer holds the record bytes.
int32_t FiscII_ReadRecord(PcscLayer& layer, int slot, uint8_t record, uint8_t le, std::vector<uint8_t>& answer);

// 00 20 00 10 08 <block>, no Le. The form with a log object writes
// "    FiscII_VerifyPIN, rc(hex)=0x%x".
int32_t FiscII_VerifyPIN(PcscLayer& layer, int slot, const PinBlock& block);
int32_t FiscII_VerifyPIN(PcscLayer& layer, int slot, const PinBlock& block, CDataProcess& log);
// 80 20 00 10 without data: the class 2 reader collects the PIN itself.
int32_t VerifyOnReaderKeypad(PcscLayer& layer, int slot);
// 00 20 00 10 08 F0..F0: opens the keypad PIN change of a class 1/3 reader.
int32_t VerifyOpeningKeypadChange(PcscLayer& layer, int slot);

// 00 D2 01 04 08 <new block>, no Le.
int32_t FiscII_UpdatePinRecord(PcscLayer& layer, int slot, const PinBlock& block);

// 00 E2 10 80 Lc <record>, Le 00; answer holds SNUM and TAC. Writes
// "    FiscII_WriteRecordWith_SNUM_Tac, rc(hex)=0x%x".
int32_t FiscII_WriteRecordWith_SNUM_Tac(PcscLayer& layer, int slot, std::span<const uint8_t> record,
                                        std::vector<uint8_t>& answer, CDataProcess& log);

}  // namespace zk::card
