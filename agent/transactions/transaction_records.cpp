/*
 * Turns the fields of a transaction into the byte block written to the card, with a fixed layout
 * per transaction kind. LayoutOf picks the layout, FieldsFit compares the fields with it, and
 * BuildRecord then joins them. The check has to come first, because BuildRecord tests nothing
 * itself. The two tag functions only supply log text.
 */
#include "transactions/transaction_records.h"

#include <array>

namespace zk::transactions {
namespace {

constexpr std::array<size_t, 3> kInquiryFields{4, 8, 16};
constexpr std::array<size_t, 7> kTransferFields{4, 14, 8, 8, 14, 16, 16};
constexpr std::array<size_t, 8> kPaymentFields{4, 14, 8, 8, 14, 5, 16, 16};
constexpr std::array<size_t, 6> kPayTaxFields{4, 14, 8, 8, 14, 16};
// Zero-based, so this is the fifth field: 14 characters starting at byte 4+14+8+8 = 34 in the
// three layouts that use it.
constexpr size_t kTimeField = 4;

// The last number must equal the sum of the field lengths: 4+8+16 = 28 here, and 80, 85 and 64 for
// the others.
const RecordLayout kInquiry{kInquiryFields, std::nullopt, 28};
const RecordLayout kTransfer{kTransferFields, kTimeField, 80};
const RecordLayout kPayment{kPaymentFields, kTimeField, 85};
const RecordLayout kPayTax{kPayTaxFields, kTimeField, 64};

}  // namespace

const RecordLayout& LayoutOf(TransactionKind kind) {
  switch (kind) {
    case TransactionKind::Inquiry:
      return kInquiry;
    case TransactionKind::Transfer:
      return kTransfer;
    case TransactionKind::Payment:
      return kPayment;
    case TransactionKind::PayTax:
      break;
  }
  // PayTax leaves the switch by break, so the function ends in a return on each path.
  return kPayTax;
}

const char* FlowTag(TransactionKind kind) {
  switch (kind) {
    case TransactionKind::Inquiry:
      return "  [AccountInquiry]";
    case TransactionKind::Transfer:
      return "  [AccountTransfer]";
    case TransactionKind::Payment:
      return "  [AccountPayment]";
    case TransactionKind::PayTax:
      break;
  }
  return "  [AccountPayTax]";
}

const char* ConfirmTag(TransactionKind kind) {
  switch (kind) {
    case TransactionKind::Inquiry:
      return "  [AccountInquiry - Confirm]";
    case TransactionKind::Transfer:
      return "  [AccountTransfer - Confirm]";
    case TransactionKind::Payment:
      return "  [AccountPayment - Confirm]";
    case TransactionKind::PayTax:
      break;
  }
  return "  [AccountPayTax - Confirm]";
}

bool FieldsFit(const RecordLayout& layout, std::span<const std::u16string* const> fields) {
  if (fields.size() != layout.fieldLengths.size()) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i] || fields[i]->size() != layout.fieldLengths[i]) return false;
    for (char16_t c : *fields[i])
      if (c > 0xFF) return false;  // would not be one byte of the record
  }
  return true;
}

std::vector<uint8_t> BuildRecord(std::span<const std::u16string* const> fields) {
  std::vector<uint8_t> record;
  // The pointers must be non-null, and the cast keeps just the low 8 bits of a character.
  for (const std::u16string* field : fields)
    for (char16_t c : *field) record.push_back(static_cast<uint8_t>(c));
  return record;
}

}  // namespace zk::transactions
