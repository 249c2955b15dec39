/*
 * Turns a command into a response in three steps: Process parses the bytes, Dispatch picks a
 * handler by class and instruction, and Deliver fits the handler's data and status word to the
 * transport. The file, PIN and record commands do their work only after the application is
 * selected. A successful PIN check sets pinVerified_, which UPDATE RECORD needs, and WRITE RECORD
 * too if the profile says so. The PIN, the tries left and the SNUM change inside the card's own
 * copy of the profile, so they outlast ResetSession.
 */
#include "fisc_card.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>

#include "retail_mac.h"

namespace zk::vcard {
namespace {

// Status words this card answers.
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kIncompatibleFile = 0x6981;
constexpr uint16_t kSecurityNotSatisfied = 0x6982;
constexpr uint16_t kConditionsNotSatisfied = 0x6985;
constexpr uint16_t kNoCurrentEf = 0x6986;
constexpr uint16_t kWrongData = 0x6A80;
constexpr uint16_t kFileNotFound = 0x6A82;
constexpr uint16_t kRecordNotFound = 0x6A83;
constexpr uint16_t kNotEnoughMemory = 0x6A84;
constexpr uint16_t kWrongP1P2 = 0x6A86;
constexpr uint16_t kReferenceNotFound = 0x6A88;
constexpr uint16_t kWrongOffset = 0x6B00;
constexpr uint16_t kInsNotSupported = 0x6D00;
constexpr uint16_t kClaNotSupported = 0x6E00;

constexpr uint8_t kPinReference = 0x10;
// 16 nibbles: the longest valid PIN of 12 digits still leaves four F nibbles at the end.
constexpr size_t kPinBlockLength = 8;
constexpr size_t kMaxShortAnswer = 256;

bool AllBytes(std::span<const uint8_t> data, uint8_t value) {
  return std::all_of(data.begin(), data.end(), [value](uint8_t b) { return b == value; });
}

std::vector<uint8_t> StatusOnly(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

// Puts the right length into the low byte, so a 19-byte answer gives 6C13.
uint16_t WrongLength(size_t available) {
  return static_cast<uint16_t>(0x6C00 | (available & 0xFF));  // 6C00 stands for 256
}

// Digits of a PIN block, or nothing when it is no well-formed block.
std::optional<std::string> DigitsOfBlock(std::span<const uint8_t> block) {
  std::string digits;
  bool ended = false;
  for (uint8_t b : block) {
    for (int nibble : {b >> 4, b & 0x0F}) {
      // After the first F only F may follow, so a digit behind the filler spoils the block. 12 34
      // 56 7F FF FF FF FF gives "1234567", while 12 34 F5 is refused at the 5.
      if (ended) {
        if (nibble != 0x0F) return std::nullopt;
      } else if (nibble <= 9) {
        digits.push_back(static_cast<char>('0' + nibble));
      } else if (nibble == 0x0F) {
        ended = true;
      } else {
        return std::nullopt;
      }
    }
  }
  // A well-formed block can still hold too few or too many digits; the length rule is applied
  // here, and the rejected digits are wiped before the string is released.
  if (!IsValidPin(digits)) {
    OPENSSL_cleanse(digits.data(), digits.size());
    return std::nullopt;
  }
  return digits;
}

}  // namespace

// Digits fill the block from the left over a background of FF, so "1234567" becomes 12 34 56 7F FF
// FF FF FF. The length is not held to the 6..12 rule here; up to 16 digits fit.
std::optional<std::array<uint8_t, 8>> PinBlockOf(std::string_view digits) {
  if (digits.size() > 2 * kPinBlockLength) return std::nullopt;
  std::array<uint8_t, 8> block;
  block.fill(0xFF);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    uint8_t n = static_cast<uint8_t>(digits[i] - '0');
    uint8_t& b = block[i / 2];
    // An even position writes its digit with F beside it, which stays if the PIN ends there; the
    // following odd position keeps the high nibble and replaces that F.
    b = i % 2 == 0 ? static_cast<uint8_t>(n << 4 | 0x0F) : static_cast<uint8_t>((b & 0xF0) | n);
  }
  return block;
}

// The card owns this copy of the profile and changes it as it runs. Nothing in the class writes it
// back, so a new card built from the same profile starts with the original PIN, tries and SNUM.
FiscCard::FiscCard(CardProfile profile, int keypadClass) : profile_(std::move(profile)), keypadClass_(keypadClass) {}

void FiscCard::ResetSession() {
  applicationSelected_ = false;
  current_ = CurrentFile::None;
  pinVerified_ = false;
  pending_.clear();
  hasPending_ = false;
}

std::vector<uint8_t> FiscCard::Process(std::span<const uint8_t> apdu) {
  // Cleared before parsing, so LastNote speaks of this command even when it turns out malformed.
  note_.clear();
  auto command = ParseCommandApdu(apdu, profile_.protocol);
  if (!command) {
    hasPending_ = false;
    return StatusOnly(kWrongLength);
  }
  // GET RESPONSE must be caught before the pending answer is dropped below, since it is the
  // command that fetches it. With any class other than 00 it counts as an ordinary command and
  // loses the answer.
  if (command->ins == 0xC0 && command->cla == 0x00) return Deliver(*command, GetResponse(*command));
  hasPending_ = false;  // any other command drops an answer not fetched
  pending_.clear();
  return Deliver(*command, Dispatch(*command));
}

FiscCard::Reply FiscCard::Dispatch(const CommandApdu& c) {
  // Must come before the class check, which would refuse class 80. With a keypad class other than
  // 2 the same command gets 6E00.
  if (c.cla == 0x80 && c.ins == 0x20 && keypadClass_ == 2) return KeypadVerify(c);
  if (c.cla != 0x00) return {{}, kClaNotSupported};
  switch (c.ins) {
    case 0xA4:
      return Select(c);
    case 0xB0:
      return ReadBinary(c);
    case 0xB2:
      return ReadRecord(c);
    case 0x20:
      return Verify(c);
    case 0xD2:
      return UpdateRecord(c);
    case 0xE2:
      return WriteRecord(c);
    default:
      return {{}, kInsNotSupported};
  }
}

// Hands out the waiting answer in one or more pieces. With 20 bytes waiting, Le 10 returns 16
// bytes and 6104, and a following Le 04 returns the rest with the status word saved by Deliver.
// Under T=1 nothing is ever left waiting, so the answer is 6985.
FiscCard::Reply FiscCard::GetResponse(const CommandApdu& c) {
  if (c.p1 != 0 || c.p2 != 0) return {{}, kWrongP1P2};
  if (!c.data.empty()) return {{}, kWrongLength};
  if (!hasPending_) return {{}, kConditionsNotSatisfied};
  size_t ne = c.ne.value_or(kMaxShortAnswer);
  size_t available = pending_.size();
  if (ne > available) {
    // Le longer than what waits: tell the right length (the answer stays).
    return {{}, WrongLength(available)};
  }
  Reply r;
  r.data.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(ne));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(ne));
  if (pending_.empty()) {
    r.sw = pendingSw_;
    hasPending_ = false;
  } else {
    // The low byte holds at most 255, so 256 or more remaining bytes are announced as 6100.
    r.sw = static_cast<uint16_t>(0x6100 | (pending_.size() >= kMaxShortAnswer ? 0 : pending_.size()));
  }
  return r;
}

// T=1: the data as far as Le allows; Le absent or 00 takes everything (up to
// 256, or 65536 with an extended Le); any other Le that does not match the
// answer length gets 6Cxx. T=0: a command with data gets 61xx and the answer
// waits for GET RESPONSE; a command without data must name the exact length
// in P3, else 6Cxx.
std::vector<uint8_t> FiscCard::Deliver(const CommandApdu& c, Reply reply) {
  // A GET RESPONSE reply has already been cut to its Le and must not be queued again. Replies
  // without data, errors among them, need no length check and go out at once.
  if (c.ins == 0xC0 || reply.data.empty()) {
    std::vector<uint8_t> out = std::move(reply.data);
    out.push_back(static_cast<uint8_t>(reply.sw >> 8));
    out.push_back(static_cast<uint8_t>(reply.sw));
    return out;
  }
  size_t length = reply.data.size();
  if (profile_.protocol == Protocol::T0) {
    // The handler has already run and its effects stand; only its data waits. The handler's own
    // status word is kept for the last piece, and the reader sees 61xx meanwhile, 6114 for 20
    // bytes.
    if (!c.data.empty()) {
      pending_ = std::move(reply.data);
      pendingSw_ = reply.sw;
      hasPending_ = true;
      return StatusOnly(static_cast<uint16_t>(0x6100 | (length >= kMaxShortAnswer ? 0 : length)));
    }
    if (length > kMaxShortAnswer) return StatusOnly(kWrongLength);
    // Ne is always set for a T=0 command without data, so this compares real lengths: P3 00 asks
    // for 256 and gets 6C10 when 16 bytes are there.
    if (c.ne != length) return StatusOnly(WrongLength(length));
  } else {
    size_t limit = c.extendedLe ? 65536 : kMaxShortAnswer;
    // Le 00 was parsed as the limit itself, 256 or 65536, so equality with the limit means
    // "everything" and not an exact length.
    bool takesAll = !c.ne || *c.ne == limit;
    if (length > limit) return StatusOnly(kWrongLength);
    if (!takesAll && *c.ne != length) return StatusOnly(WrongLength(length));
  }
  std::vector<uint8_t> out = std::move(reply.data);
  out.push_back(static_cast<uint8_t>(reply.sw >> 8));
  out.push_back(static_cast<uint8_t>(reply.sw));
  return out;
}

// Selects the application by name (P1 04) or a file below it by identifier (P1 02). A failed
// SELECT leaves the earlier selection as it was.
FiscCard::Reply FiscCard::Select(const CommandApdu& c) {
  if (c.p2 != 0x00 && c.p2 != 0x0C) return {{}, kWrongP1P2};
  if (c.p1 == 0x04) {
    if (c.data.empty()) return {{}, kWrongLength};
    // The name must match in full; a shortened AID is answered as not found.
    if (!std::equal(c.data.begin(), c.data.end(), std::begin(kFiscAid), std::end(kFiscAid))) {
      return {{}, kFileNotFound};
    }
    applicationSelected_ = true;
    // Selecting the application again leaves any file, which is the way back to READ BINARY. The
    // PIN stays verified.
    current_ = CurrentFile::None;
    if (c.p2 == 0x0C) return {};
    return {profile_.selectResponse, kOk};
  }
  if (c.p1 == 0x02) {
    if (c.data.size() != 2) return {{}, kWrongLength};
    if (!applicationSelected_) return {{}, kFileNotFound};
    uint16_t fid = static_cast<uint16_t>(c.data[0] << 8 | c.data[1]);
    // A file the profile marks as absent leaves next at None and so looks the same as an unknown
    // identifier.
    CurrentFile next = CurrentFile::None;
    if (fid == 0x1001 && profile_.ef1001.present) next = CurrentFile::Ef1001;
    if (fid == 0x1002 && profile_.ef1002.present) next = CurrentFile::Ef1002;
    if (fid == 0x0001 && profile_.ef0001.present) next = CurrentFile::Ef0001;
    if (fid == 0x00C2 && profile_.ef00c2Present) next = CurrentFile::Ef00C2;
    if (next == CurrentFile::None) return {{}, kFileNotFound};
    current_ = next;
    return {};
  }
  return {{}, kWrongP1P2};
}

// Reads the application's own data, so it works only while no file is selected. P1 and P2 form the
// offset: offset 4 with Le 08 returns bytes 4 to 11.
FiscCard::Reply FiscCard::ReadBinary(const CommandApdu& c) {
  if (c.p1 & 0x80) return {{}, kWrongP1P2};  // short file identifiers are not used
  if (!applicationSelected_) return {{}, kNoCurrentEf};
  if (current_ != CurrentFile::None) return {{}, kIncompatibleFile};
  if (profile_.readBinaryStatus) return {{}, *profile_.readBinaryStatus};
  size_t offset = static_cast<size_t>(c.p1 << 8 | c.p2);
  if (offset >= profile_.readBinary.size()) return {{}, kWrongOffset};
  size_t rest = profile_.readBinary.size() - offset;
  // A shorter Le reads part of the data (binary reads are partial by nature).
  size_t take = c.ne && *c.ne < rest ? *c.ne : rest;
  Reply r;
  r.data.assign(profile_.readBinary.begin() + static_cast<std::ptrdiff_t>(offset),
                profile_.readBinary.begin() + static_cast<std::ptrdiff_t>(offset + take));
  return r;
}

// The pointer leads into profile_. It is null when no record file is selected, so a caller must
// rule out None and Ef00C2 first, as ReadRecord does.
const RecordFile* FiscCard::SelectedRecordFile() const {
  switch (current_) {
    case CurrentFile::Ef1001:
      return &profile_.ef1001;
    case CurrentFile::Ef1002:
      return &profile_.ef1002;
    case CurrentFile::Ef0001:
      return &profile_.ef0001;
    case CurrentFile::None:
    case CurrentFile::Ef00C2:
      return nullptr;
  }
  return nullptr;
}

// P2 04 reads record P1 alone; P2 05 reads from record P1 to the last and joins them without
// separators. With five records, P1 03 and P2 05 return records 3, 4 and 5. A joined answer above
// 256 bytes is turned into 6700 by Deliver unless the command has an extended Le.
FiscCard::Reply FiscCard::ReadRecord(const CommandApdu& c) {
  if (!applicationSelected_ || current_ == CurrentFile::None) return {{}, kNoCurrentEf};
  if (current_ == CurrentFile::Ef00C2) return {{}, kSecurityNotSatisfied};  // the PIN is never read
  if (c.p2 != 0x04 && c.p2 != 0x05) return {{}, kWrongP1P2};
  if (!c.data.empty()) return {{}, kWrongLength};
  if (c.p2 == 0x05 && profile_.readRecordRunStatus) return {{}, *profile_.readRecordRunStatus};
  const RecordFile* file = SelectedRecordFile();
  size_t number = c.p1;
  // Records count from 1; this check also covers a file without records and keeps the index below
  // in range.
  if (number == 0 || number > file->records.size()) return {{}, kRecordNotFound};
  Reply r;
  size_t last = c.p2 == 0x04 ? number : file->records.size();
  for (size_t n = number; n <= last; ++n) {
    const Record& rec = file->records[n - 1];
    r.data.insert(r.data.end(), rec.begin(), rec.end());
  }
  return r;
}

uint16_t FiscCard::CheckPin(std::string_view digits) {
  auto block = PinBlockOf(digits);
  // Digits that make no block are refused before the check, so they cost no try.
  if (!block) return kWrongData;
  uint16_t sw = CheckPinBlock(*block);
  OPENSSL_cleanse(block->data(), block->size());
  return sw;
}

// Every PIN check ends here. The block must hold at least 8 bytes, which both callers ensure. With
// three tries and no status set in the profile, wrong PINs give 63C2, 63C1 and then the blocked
// status; a right PIN before that restores the full count.
uint16_t FiscCard::CheckPinBlock(std::span<const uint8_t> block) {
  // A fixed status replaces the comparison entirely: the counter stays put, and the PIN counts as
  // verified just when that status is 9000.
  if (profile_.verifyStatus) {
    pinVerified_ = *profile_.verifyStatus == kOk;
    return *profile_.verifyStatus;
  }
  // Checked before comparing, so even the right PIN is refused once the tries are gone. This also
  // keeps the decrement below from going under zero.
  if (profile_.pinTriesLeft == 0) return profile_.blockedStatus;
  auto expected = PinBlockOf(profile_.pin.text());
  // The comparison takes the same time wherever the blocks differ. A stored PIN that makes no
  // block counts as a mismatch.
  bool match = expected && CRYPTO_memcmp(expected->data(), block.data(), kPinBlockLength) == 0;
  if (expected) OPENSSL_cleanse(expected->data(), expected->size());
  if (match) {
    profile_.pinTriesLeft = profile_.pinTries;
    pinVerified_ = true;
    return kOk;
  }
  pinVerified_ = false;
  --profile_.pinTriesLeft;
  // The wrong PIN that uses up the last try is answered as the block it causes.
  if (profile_.pinTriesLeft == 0) return profile_.blockedStatus;
  if (profile_.wrongPinStatus) return *profile_.wrongPinStatus;
  return static_cast<uint16_t>(0x63C0 | profile_.pinTriesLeft);
}

FiscCard::Reply FiscCard::Verify(const CommandApdu& c) {
  if (c.p1 != 0x00) return {{}, kWrongP1P2};
  if (c.p2 != kPinReference) return {{}, kReferenceNotFound};
  if (!applicationSelected_) return {{}, kConditionsNotSatisfied};
  // A query without data costs no try, and it reports a blocked PIN ahead of a verified one.
  if (c.data.empty()) {  // how many tries are left
    if (profile_.pinTriesLeft == 0) return {{}, profile_.blockedStatus};
    if (pinVerified_) return {};
    return {{}, static_cast<uint16_t>(0x63C0 | profile_.pinTriesLeft)};
  }
  if (c.data.size() != kPinBlockLength) return {{}, kWrongLength};
  // In these classes the reader recognises a filler block and replaces it. With other classes the
  // same bytes go to CheckPinBlock as an ordinary block and cost a try.
  if (keypadClass_ == 1 || keypadClass_ == 3) {
    if (AllBytes(c.data, 0xFF)) {  // the reader fills in the PIN typed on its keypad
      note_ = "keypad: the reader put the PIN typed on its keypad into the block";
      // The reader answers by itself here, so the card sees no PIN and the counter stays.
      if (profile_.keypadStatus) return {{}, *profile_.keypadStatus};
      return {{}, CheckPin(profile_.keypadPin.text())};
    }
    if (AllBytes(c.data, 0xF0)) {  // keypad PIN change: old PIN, then new PIN
      note_ = "keypad: PIN change with the old and new PIN typed on the keypad";
      if (profile_.keypadStatus) return {{}, *profile_.keypadStatus};
      uint16_t sw = CheckPin(profile_.keypadPin.text());
      if (sw != kOk) return {{}, sw};
      // Reached only after the old PIN was accepted, which has also restored the tries and set
      // pinVerified_.
      profile_.pin = profile_.keypadNewPin;
      return {};
    }
  }
  return {{}, CheckPinBlock(c.data)};
}

FiscCard::Reply FiscCard::KeypadVerify(const CommandApdu& c) {
  // Only the keypad VERIFY without data is the reader's; anything else in
  // class 80 reaches the card, which serves class 00 only.
  if (c.p1 != 0x00 || c.p2 != kPinReference || !c.data.empty()) return {{}, kClaNotSupported};
  note_ = "keypad: the reader collected the PIN and sent VERIFY 00 20 00 10 with it";
  // Comes before the selection check because this answer is the reader's and does not depend on
  // the card's state.
  if (profile_.keypadStatus) return {{}, *profile_.keypadStatus};
  if (!applicationSelected_) return {{}, kConditionsNotSatisfied};
  return {{}, CheckPin(profile_.keypadPin.text())};
}

// Replaces the PIN held in record 1 of EF 00C2. It needs an earlier successful PIN check in this
// session, and the new PIN leaves that check valid.
FiscCard::Reply FiscCard::UpdateRecord(const CommandApdu& c) {
  if (!applicationSelected_ || current_ == CurrentFile::None) return {{}, kNoCurrentEf};
  if (current_ != CurrentFile::Ef00C2) return {{}, kSecurityNotSatisfied};  // data files are read-only
  if (c.p1 != 0x01) return {{}, kRecordNotFound};
  if (c.p2 != 0x04) return {{}, kWrongP1P2};
  if (c.data.size() != kPinBlockLength) return {{}, kWrongLength};
  if (!pinVerified_) return {{}, kSecurityNotSatisfied};
  if (profile_.updateStatus) return {{}, *profile_.updateStatus};
  // The digits are decoded so that only a PIN of valid form is stored; a refused block leaves the
  // old PIN and the counter alone.
  auto digits = DigitsOfBlock(c.data);
  if (!digits) return {{}, kWrongData};
  profile_.pin = SecretBytes(std::string_view(*digits));
  OPENSSL_cleanse(digits->data(), digits->size());
  profile_.pinTriesLeft = profile_.pinTries;
  return {};
}

// Answers a record with the current SNUM and a TAC over that SNUM and the record, then moves the
// counter on. The refusals come first, so a refused write uses up no number.
FiscCard::Reply FiscCard::WriteRecord(const CommandApdu& c) {
  if (!applicationSelected_) return {{}, kConditionsNotSatisfied};
  if (c.p1 != 0x10 || c.p2 != 0x80) return {{}, kWrongP1P2};
  if (c.data.empty() || c.data.size() > kMaxTransactionRecord) return {{}, kWrongLength};
  if (profile_.writeRequiresPin && !pinVerified_) return {{}, kSecurityNotSatisfied};
  if (profile_.writeStatus) return {{}, *profile_.writeStatus};
  // 99999999 is still used; the write after it is refused, because nine digits would not fit the
  // field.
  if (profile_.snum > kMaxSnum) return {{}, kNotEnoughMemory};  // the counter is used up

  char snum[kSnumLength + 1];
  std::snprintf(snum, sizeof snum, "%08u", static_cast<unsigned>(profile_.snum));
  // The MAC covers the SNUM as eight text characters, followed by the record: SNUM 42 enters as
  // "00000042". The terminating zero is left out.
  std::vector<uint8_t> macInput(snum, snum + kSnumLength);
  macInput.insert(macInput.end(), c.data.begin(), c.data.end());
  auto tac = RetailMac(profile_.tacKey.view(), macInput);
  if (!tac) return {{}, 0x6F00};
  // Moves on only after the MAC succeeded; the answer below uses the text made from the old value.
  ++profile_.snum;

  Reply r;
  r.data.reserve(kWriteAnswerLength);
  r.data.push_back(0x00);
  r.data.insert(r.data.end(), snum, snum + kSnumLength);
  r.data.insert(r.data.end(), profile_.tacKeyVersion.begin(), profile_.tacKeyVersion.end());
  r.data.insert(r.data.end(), tac->begin(), tac->end());
  return r;
}

}  // namespace zk::vcard
