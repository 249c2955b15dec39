// The account inquiry, transfer, payment and tax-payment flows: each
// connects the named reader, checks the card, verifies the PIN (mode 0,
// optionally after the customer pulled and re-inserted the card), writes
// the transaction record with WRITE RECORD WITH SNUM/TAC and keeps what the
// card answered. A failing flow leaves the card connected; a successful
// one disconnects it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "card/pcsc_layer.h"
#include "transactions/transaction_dialogs.h"
#include "transactions/transaction_records.h"
#include "transactions/transaction_trailer.h"

namespace zk::crypto {
class CryptoContext;
}

namespace zk::transactions {

// Transaction modes.
inline constexpr int kModePinOnHost = 0;    // the request carries the PIN
inline constexpr int kModePinVerified = 1;  // verified before (the "Snd" commands)

inline constexpr size_t kSessionKeyHashLength = 40;
inline constexpr size_t kTacHexLength = 16;

// What the flows work with.
struct FlowServices {
  card::PcscLayer& layer;
  crypto::CryptoContext* crypto;  // needed by the Ex3 forms and the record write
  TransactionDialogs& dialogs;
  CDataProcess& log;
};

// Where the flows leave their results (overwritten as each step gets there).
struct ResponseFields {
  std::u16string& respSNUM;  // 8 characters
  std::u16string& respTAC;   // 16 upper-case hex characters
  std::u16string& respTime;  // the record's transaction time; empty for inquiries
  std::u16string& issuer;
  std::u16string& remark;
  std::u16string& account;
};

// One transaction request, its texts as decoded from the request (null when
// absent or empty).
struct TransactionRequest {
  TransactionKind kind = TransactionKind::Inquiry;
  int mode = kModePinOnHost;
  const std::u16string* reader = nullptr;
  std::vector<const std::u16string*> fields;  // the record's fields, in record order
  const std::u16string* pinText = nullptr;    // transport form (mode 0)
  const std::u16string* expectedSerial = nullptr;
  int32_t serialCheck = 0;  // 1 switches the check on
  const std::u16string* dialogText = nullptr;
  int32_t dialogFlag = 0;  // 1 shows the re-insert dialog (mode 0)
  const std::u16string* sessionKeyHash = nullptr;
  const std::u16string* sessionKey = nullptr;
};

// The Ex2 forms: PIN decode, connect step and card part. 0 or a code of the
// flow's failure table.
int32_t RunTransaction(FlowServices services, const TransactionRequest& request, ResponseFields out);

// The Ex3 forms: checks the session-key values, runs the transaction and
// enciphers the TAC under the session key into encTac.
int32_t RunTransactionEx3(FlowServices services, const TransactionRequest& request, ResponseFields out,
                          std::u16string& encTac);

}  // namespace zk::transactions
