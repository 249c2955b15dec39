// The fixed-layout records the card signs with WRITE RECORD WITH SNUM/TAC:
// 8-bit ASCII fields back to back, each exactly as long as its layout says.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zk::transactions {

enum class TransactionKind { Inquiry, Transfer, Payment, PayTax };

struct RecordLayout {
  std::span<const size_t> fieldLengths;  // in record order
  std::optional<size_t> timeField;       // index of the transaction time (none for the inquiry)
  size_t length;                         // the Lc of the WRITE
};

const RecordLayout& LayoutOf(TransactionKind kind);

// The flow's log tags ("  [AccountTransfer]", "  [AccountTransfer - Confirm]").
const char* FlowTag(TransactionKind kind);
const char* ConfirmTag(TransactionKind kind);

// True when every field has its layout's length and only 8-bit characters.
bool FieldsFit(const RecordLayout& layout, std::span<const std::u16string* const> fields);
// The record bytes; the fields must fit.
std::vector<uint8_t> BuildRecord(std::span<const std::u16string* const> fields);

}  // namespace zk::transactions
