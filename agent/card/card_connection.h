// Reader listing, card connection and disconnection as the page's commands
// and the PIN, file and transaction flows use them; each writes its log line.
#pragma once

#include <cstdint>
#include <string>

#include "base/diagnostic_log.h"
#include "card/pcsc_layer.h"

namespace zk::card {

inline constexpr size_t kMinConnectNameLength = 6;
inline constexpr size_t kMaxConnectNameLength = 64;
inline constexpr size_t kReaderListTextUnits = 1024;
inline constexpr size_t kCardStatusUnits = 128;

// Fills names/count; 0, or -1 for any failure of the layer.
int32_t subListReaders(PcscLayer& layer, CDataProcess& log, ReaderNameTable& names, int& count);
// Every name followed by ";" (at most 1024 units; empty on failure). 0 or
// the layer's code.
int32_t subListReadersOnlyString(PcscLayer& layer, CDataProcess& log, std::u16string& text);
// Appends the same text to the caller's text and reports the count.
int32_t subListReadersOnlyChar(PcscLayer& layer, CDataProcess& log, std::u16string& text, int& count);

// The reader name must be 6..64 units (else 0x3001002, nothing logged).
// On 0: slot and the ATR as upper-case hex (2 characters per byte).
int32_t subConnectCard(PcscLayer& layer, CDataProcess& log, std::u16string_view reader, int& slot, std::string& atrHex);
int32_t subConnectCardOnly(PcscLayer& layer, CDataProcess& log, std::u16string_view reader, int& slot,
                           std::string& atrHex);

// Always 0; the layer's result only goes to the log. The card is reset
// unless the caller leaves it as it is.
int32_t subDisconnectReader(PcscLayer& layer, CDataProcess& log, const std::u16string* reader);
int32_t subDisconnectCardNoInit(PcscLayer& layer, CDataProcess& log, const std::u16string* reader);
int32_t subDisconnectCardNoInit(PcscLayer& layer, CDataProcess& log, const std::u16string* reader,
                                CardDisposition disposition);

}  // namespace zk::card
