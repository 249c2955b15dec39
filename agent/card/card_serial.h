// The card serial number: 16 upper-case hex characters from bytes 4..11 of
// READ BINARY, read right after the application SELECT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/diagnostic_log.h"
#include "card/pcsc_layer.h"

namespace zk::card {

inline constexpr size_t kSerialNumberLength = 16;

// 0 with the serial number, or 0x1208. Logs "    subReadCardSN,rc=0x%x".
int32_t subReadCardSN(PcscLayer& layer, CDataProcess& log, int slot, std::string& serial);

// 0 when expected begins the card's serial number (an empty text always
// does), 0x1501 when not, 0x1208 when the serial cannot be read.
int32_t FiscII_CheckCardSN(PcscLayer& layer, CDataProcess& log, int slot, std::string_view expected);

}  // namespace zk::card
