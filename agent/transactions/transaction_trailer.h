// What a transaction answer carries about the card besides SNUM and TAC:
// issuer, remark and first account of EF 1001.
#pragma once

#include <cstdint>
#include <string>

#include "card/pcsc_layer.h"

namespace zk::transactions {

struct TrailerFields {
  std::u16string& issuer;   // record 1, bytes 2..9
  std::u16string& remark;   // record 2 data as upper-case hex
  std::u16string& account;  // record 3, bytes 2..17
};

// Selects EF 1001 (the application is selected), empties the three fields
// and reads the records in one run, or one by one when the card refuses the
// run, stopping at the first failing read. 0 or the failing read's code.
int32_t ReadTransactionTrailer(card::PcscLayer& layer, int slot, TrailerFields out);

}  // namespace zk::transactions
