/*
 * Reads issuer, remark and account from the card's EF 1001, preferring one command for the whole
 * run of records. If that command fails, the records are read singly. Both routes cut the answer
 * with Part, which clamps to the bytes received, so a short answer gives short or empty fields.
 */
#include "transactions/transaction_trailer.h"

#include <span>
#include <vector>

#include "base/text.h"
#include "card/fisc_commands.h"

namespace zk::transactions {
namespace {

constexpr size_t kFieldOffset = 2;
constexpr size_t kIssuerLength = 8;
constexpr size_t kRemarkBytes = 30;
constexpr size_t kAccountLength = 16;
// Offsets in the run of records 1 (10 bytes), 2 (32) and 3 (18).
constexpr size_t kRunIssuerOffset = 2;
// Record 2 starts at byte 10 of the run and its data 2 bytes later, at 12. Record 3 starts at
// 10+32 = 42, which puts its data at 44.
constexpr size_t kRunRemarkOffset = 12;
constexpr size_t kRunAccountOffset = 44;
// Each Le covers the 2 leading bytes plus the field: 2+8 = 10, 2+30 = 32, 2+16 = 18.
constexpr uint8_t kIssuerLe = 0x0A;
constexpr uint8_t kRemarkLe = 0x20;
constexpr uint8_t kAccountLe = 0x12;

// Bytes [offset, offset + length) that the answer holds.
std::span<const uint8_t> Part(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
  // Without this test the unsigned bytes.size() - offset would wrap around when the answer ends
  // before the offset.
  if (offset >= bytes.size()) return {};
  return std::span(bytes).subspan(offset, std::min(length, bytes.size() - offset));
}

std::u16string Chars(std::span<const uint8_t> bytes) {
  return WidenBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::u16string Hex(std::span<const uint8_t> bytes) { return WidenBytes(HexUpper(bytes)); }

}  // namespace

int32_t ReadTransactionTrailer(card::PcscLayer& layer, int slot, TrailerFields out) {
  card::FiscII_SelectEF(layer, slot, card::kEf1001);
  // Emptied before the reads, so a failure at record 3 returns with issuer and remark filled and
  // account empty.
  out.issuer.clear();
  out.remark.clear();
  out.account.clear();
  const card::ResponseApdu all = layer.Pcsc_ReadRecords(slot, 1, 0);
  if (card::CardOk(all.status)) {
    const std::vector<uint8_t>& run = all.data;
    out.issuer = Chars(Part(run, kRunIssuerOffset, kIssuerLength));
    out.remark = Hex(Part(run, kRunRemarkOffset, kRemarkBytes));
    out.account = Chars(Part(run, kRunAccountOffset, kAccountLength));
    return 0;
  }
  std::vector<uint8_t> record;
  int32_t rc = card::FiscII_ReadRecord(layer, slot, 1, kIssuerLe, record);
  if (!card::CardOk(rc)) return rc;
  out.issuer = Chars(Part(record, kFieldOffset, kIssuerLength));
  rc = card::FiscII_ReadRecord(layer, slot, 2, kRemarkLe, record);
  if (!card::CardOk(rc)) return rc;
  // Part clamps the oversized length: a 32-byte record leaves 30 bytes, or 60 hex characters.
  out.remark = Hex(Part(record, kFieldOffset, record.size()));
  rc = card::FiscII_ReadRecord(layer, slot, 3, kAccountLe, record);
  if (!card::CardOk(rc)) return rc;
  out.account = Chars(Part(record, kFieldOffset, kAccountLength));
  return 0;
}

}  // namespace zk::transactions
