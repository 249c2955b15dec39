// Every return code of the system in one catalogue: one name per value, its
// meaning and where it arises. docs/return-codes.md is generated from it
// (the base unit tests check that the two agree).
//
// Codes are signed 32-bit integers, 0 for success, sent to the page as
// decimal text. A multi-step operation reports the number of its failing
// step in the top byte over a reason code in the low bits: AtStep(step,
// reason). PC/SC results (platform/pcsc_api.h) and card status words pass
// through unchanged and are not listed here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zk::rc {

// The number of the failing step over a reason code.
constexpr int32_t AtStep(int step, int32_t reason) {
  // The step is shifted as an unsigned number and then ORed over the reason, so AtStep(5, 0x1206)
  // is 0x05001206 and step 0 leaves the reason as it is. The two parts can be separated again only
  // if the reason fits the low 24 bits: a negative reason has its top bits set already, so
  // AtStep(6, -1) is still -1 and the step is lost. Steps up to 127 keep the result positive; from
  // 128 on the sign bit is set, and bits of a step above 255 are shifted out.
  return static_cast<int32_t>(static_cast<uint32_t>(step) << 24 | static_cast<uint32_t>(reason));
}

// X(name, value, meaning, where)
#define ZK_REASON_CODES(X)                                                                                             \
  X(kSuccess, 0, "success", "every operation")                                                                         \
  X(kFailed, -1,                                                                                                       \
    "the operation failed without a finer reason: no reader list, a modular exponentiation that failed, a stored "     \
    "blob with bad padding, a session key whose hash does not match, the entropy source failed, data came back "       \
    "without a length cell, the file dialog was cancelled or the chosen path refused; for an unknown mode in a1 no "   \
    "answer is sent",                                                                                                  \
    "ListReaders, RSA, stored-blob decipher, VerifySessionKeyHash, random generator, PC/SC transmit, FileTransfer, "   \
    "dispatcher")                                                                                                      \
  X(kExpModulusZero, -2, "the modulus is zero; the path chosen for a file transfer is shorter than 3 characters",      \
    "RSA, FileTransfer")                                                                                               \
  X(kBadInput, -3,                                                                                                     \
    "an input is out of range: base, cipher text or signature not below the modulus; a stored blob or its key "        \
    "missing or of a bad length",                                                                                      \
    "RSA, stored-blob decipher")                                                                                       \
  X(kMessageTooLong, -4, "the message does not fit the key; or the exponent is not below the modulus", "RSA")          \
  X(kExpNoReciprocal, -5, "no modular reciprocal exists", "RSA")                                                       \
  X(kBadBlockFormat, -9, "the deciphered block is not of the expected format", "RSA")                                  \
  X(kResultEqualsInput, -10, "the operation returned its input unchanged", "RSA")                                      \
  X(kFileUnreadable, 1, "the chosen file cannot be opened or read whole, or no memory for it (a message box said so)", \
    "FileTransfer")                                                                                                    \
  X(kNoContentMemory, 2, "no memory for the content of a DER element", "DER key reader")                               \
  X(kBadLength, 5, "bad DER length octets; or a modulus below 19 bytes", "DER key reader")                             \
  X(kEqualPrimes, 23, "the key's two primes are equal", "DER key reader")                                              \
  X(kNoDocumentsFolder, 100, "the documents folder for the log was not found (never answered)", "diagnostic log")      \
  X(kKeyIntegerDoesNotFit, 123, "a key integer does not fit its buffer; or a modulus over 142 bytes",                  \
    "DER key reader")                                                                                                  \
  X(kFileTooLarge, 999, "the chosen file is larger than 655360 bytes", "FileTransfer")                                 \
  X(kBadParameter, 0x1001,                                                                                             \
    "a parameter is missing, cannot be decoded, has a bad length or value (flag not 0 or 1, data length, cipher "      \
    "mode)",                                                                                                           \
    "dispatcher, session-key protocol, key table")                                                                     \
  X(kTextLength, 0x1002, "a text has a length outside its limits (hex text, reader name, PIN)",                        \
    "session-key protocol; step codes of the card")                                                                    \
  X(kMissingText, 0x1003, "a required text is missing (a1 or a2 of the request, a session-key text, a reader name)",   \
    "dispatcher, session-key protocol, reader classification")                                                         \
  X(kEncLenMismatch, 0x1004, "EncLen does not match the enciphered RN1", "VerifyRN1andGenerateRN2")                    \
  X(kSignLenMismatch, 0x1005, "SignLen does not match the signature of RN1", "VerifyRN1andGenerateRN2")                \
  X(kBadHexCharacter, 0x1006, "a text that must be hex holds another character", "session-key protocol")               \
  X(kNoReader, 0x1101, "no reader at that index; or no reader name for the PIN operation",                             \
    "GetReaderName, subVerifyPINProc, subChangePINProc")                                                               \
  X(kOwnedByOtherBrowser, 0x1102, "the card session belongs to another browser that is still running",                 \
    "owner check of the dispatcher")                                                                                   \
  X(kOriginNotAllowed, 0x1103, "the calling page is not under the bank's web domain",                                  \
    "origin check of the dispatcher")                                                                                  \
  X(kFileSelectAppFailed, 0x1200, "SELECT of the FISC II application failed", "card data files")                       \
  X(kFileSelectEfFailed, 0x1201, "SELECT of the elementary file failed", "card data files")                            \
  X(kFileReadFailed, 0x1202, "READ RECORD or READ BINARY failed", "card data files")                                   \
  X(kPinBlocked, 0x1203,                                                                                               \
    "the PIN is blocked: it was entered wrongly three times (6620); the card must be unlocked at a branch of the "     \
    "bank",                                                                                                            \
    "step codes of the PIN operations, WriteRecordWithSNUMTACProc")                                                    \
  X(kRecordWriteRefused, 0x1204,                                                                                       \
    "the card refused the transaction record (6610); in the record write also a wrong PIN (6608)",                     \
    "transactions, WriteRecordWithSNUMTACProc")                                                                        \
  X(kRecordWriteFailed, 0x1205, "the card did not sign the transaction record (another failure of the WRITE)",         \
    "transactions, WriteRecordWithSNUMTACProc")                                                                        \
  X(kPinWrong, 0x1206, "the card refused the PIN as wrong (6608); unlike 6620 it is not blocked",                      \
    "step codes of the PIN operations")                                                                                \
  X(kSerialReadFailed, 0x1208, "the card serial number cannot be read", "subReadCardSN, FiscII_CheckCardSN")           \
  X(kPinUpdateFailed, 0x1209, "the new PIN record could not be written", "step codes of subChangePIN")                 \
  X(kKeyDecipherFailed, 0x1301, "the session key does not decipher under the agent key", "session-key protocol")       \
  X(kRn2EncipherFailed, 0x1302, "RN2 could not be enciphered under the server key", "VerifyRN1andGenerateRN2")         \
  X(kRn2SignFailed, 0x1303, "RN2 could not be signed", "VerifyRN1andGenerateRN2")                                      \
  X(kRn1SignatureBad, 0x1304, "the server's signature of RN1 does not verify", "VerifyRN1andGenerateRN2")              \
  X(kCipherFailed, 0x1305, "the session cipher failed", "session-key protocol")                                        \
  X(kKeyHashMismatch, 0x1306, "the session key does not match its hash", "session-key protocol")                       \
  X(kNoMemory, 0x1401, "memory could not be had; or a log message is too long (never answered)",                       \
    "dispatcher, session-key protocol, diagnostic log")                                                                \
  X(kSerialCheckFailed, 0x1402, "the card serial number does not begin with the expected one, or cannot be read",      \
    "step codes of the PIN change and the transactions")                                                               \
  X(kCancelled, 0x1403, "the customer did not confirm (Cancel, time-out, keypad 69F0)",                                \
    "step codes of the PIN operations and the dialogs")                                                                \
  X(kReaderUnavailable, 0x1404, "no PC/SC context could be had, or the reader could not be connected",                 \
    "Pcsc_ListReaders, subListEF1001AccountProc, DialogVerifyPIN")                                                     \
  X(kSerialMismatch, 0x1501, "the card serial number does not begin with the expected one", "FiscII_CheckCardSN")      \
  X(kNoAccountAtIndex, 0x1502, "no account at that index", "GetEF1001Account, GetEF1002Account")                       \
  X(kBadRowCount, 0x1506, "the form description has fewer than 1 or more than 7 rows", "BHOCommon")                    \
  X(kMissingArgument, 0x3000, "a cipher input is missing; or an unknown key variant", "DES and triple-DES")            \
  X(kLengthNotBlockMultiple, 0x3001, "the data length is not a multiple of the block", "DES and triple-DES")           \
  X(kBadPadding, 0x3002, "the padding of the deciphered data is wrong", "DES and triple-DES")                          \
  X(kDigestInfoMismatch, 0x300D, "the signature's digest info does not match", "RSA")                                  \
  X(kNoStorage, 0x300E, "nothing is stored (never answered); or no memory for a big integer",                          \
    "response-data store, DER key reader")                                                                             \
  X(kSignatureTooLong, 0x3011, "the signature is longer than the modulus", "RSA")                                      \
  X(kNotAnInteger, 0x3013, "a DER element is not an INTEGER", "DER key reader")                                        \
  X(kSocketsUnavailable, 0x20000, "the socket service is unavailable (never answered)", "listener start-up")           \
  X(kBindFailed, 0x20001, "the listening socket could not be bound (never answered)", "listener start-up")             \
  X(kListenFailed, 0x20002, "listen failed (never answered)", "listener start-up")                                     \
  X(kCredentialsFailed, 0x20003, "the TLS certificate or key could not be loaded (never answered)",                    \
    "listener start-up")                                                                                               \
  X(kNoPortFree, 0x20006, "no port of 53247..53256 could be bound (never answered)", "listener start-up")              \
  X(kTlsContextFailed, 0x20007, "the TLS context could not be created (never answered)", "listener start-up")

// X(name, step, reason, where)
#define ZK_STEP_CODES(X)                                                                                         \
  X(kVerifyPinBadLength, 2, kTextLength, "subVerifyPIN variants: PIN not 6..12 characters")                      \
  X(kVerifyPinNotDigits, 3, kBadParameter, "subVerifyPIN variants: PIN not all digits")                          \
  X(kVerifyPinSelectFailed, 4, kFileSelectAppFailed, "subVerifyPIN variants: SELECT of the application")         \
  X(kVerifyPinBlockFailed, 4, kBadParameter, "subVerifyPIN variants: the PIN block cannot be built")             \
  X(kVerifyPinWrong, 5, kPinWrong, "subVerifyPIN variants: VERIFY answered 6608 (wrong PIN)")                    \
  X(kVerifyPinBlocked, 6, kPinBlocked, "subVerifyPIN variants: VERIFY answered 6620 (PIN blocked)")              \
  X(kVerifyPinKeypadCancelled, 6, kCancelled, "subVerifyPINSnd: the keypad answered 69F0")                       \
  X(kChangePinNoReader, 1, kMissingText, "subChangePIN: no reader name")                                         \
  X(kChangePinBadLength, 2, kTextLength, "subChangePIN: old or new PIN not 6..12 characters")                    \
  X(kChangePinOldNotDigits, 3, kBadParameter, "subChangePIN: old PIN not all digits")                            \
  X(kChangePinNewNotDigits, 4, kBadParameter, "subChangePIN: new PIN not all digits")                            \
  X(kChangePinSelectFailed, 5, kFileSelectAppFailed, "subChangePIN, subChangePINSnd: SELECT of the application") \
  X(kChangePinSerialMismatch, 6, kSerialCheckFailed, "subChangePIN: serial check")                               \
  X(kChangePinOldBlockFailed, 7, kBadParameter, "subChangePIN: the old PIN block cannot be built")               \
  X(kChangePinWrong, 8, kPinWrong, "subChangePIN, subChangePINSnd: VERIFY answered 6608 (wrong PIN)")            \
  X(kChangePinBlocked, 8, kPinBlocked, "subChangePIN, subChangePINSnd: VERIFY answered 6620 (PIN blocked)")      \
  X(kChangePinSelectEfFailed, 9, kFileSelectEfFailed, "subChangePIN, subChangePINSnd: SELECT of EF 00C2")        \
  X(kChangePinNewBlockFailed, 10, kBadParameter, "subChangePIN: the new PIN block cannot be built")              \
  X(kChangePinUpdateFailed, 11, kPinUpdateFailed, "subChangePIN: UPDATE of the PIN record")                      \
  X(kChangePinKeypadCancelled, 11, kCancelled, "subChangePINSnd: the keypad answered 69F0")                      \
  X(kEf0001SelectAppFailed, 1, kFileSelectAppFailed, "subQuiryEF0001: SELECT of the application")                \
  X(kEf0001SelectEfFailed, 2, kFileSelectEfFailed, "subQuiryEF0001: SELECT of EF 0001")                          \
  X(kEf0001ReadFailed, 3, kFileReadFailed, "subQuiryEF0001: READ BINARY")                                        \
  X(kConnectWithoutReader, 2, kMissingText, "connect commands without a reader name")                            \
  X(kBadReaderName, 3, kTextLength, "subConnectCard, subConnectCardOnly: reader name not 6..64 units")           \
  X(kVerifyHashHexLength, 1, kTextLength, "subVerifySessionKeyHash: key or hash text of a bad length")           \
  X(kFieldMissingInput, 1, kMissingText, "session field ciphers: a text is missing")                             \
  X(kFieldBadKeyHex, 2, kBadHexCharacter, "session field ciphers: the session key is not hex")                   \
  X(kFieldKeyDecipher, 3, kKeyDecipherFailed, "session field ciphers: the session key does not decipher")        \
  X(kFieldKeyLength, 4, kKeyDecipherFailed, "session field ciphers: the session key has a bad length")           \
  X(kFieldBadHashHex, 5, kBadHexCharacter, "session field ciphers: the key hash is not hex")                     \
  X(kFieldHashMismatch, 6, kKeyHashMismatch, "session field ciphers: the key does not match its hash")           \
  X(kFieldDataTooLong, 9, kBadParameter, "session field ciphers: data beyond the work-area limits")              \
  X(kFieldBadData, 9, kBadHexCharacter, "session field ciphers: bad data (not hex, not whole blocks)")           \
  X(kFieldCipherFailed, 10, kCipherFailed, "session field ciphers: the cipher failed")                           \
  X(kTxSessionValuesLength, 1, kTextLength, "transactions Ex3: SessionKeyHash not 40 or SessionKey not 254/256") \
  X(kTxFieldMissing, 2, kMissingText, "transactions: a record field, the PIN or the dialog text is missing")     \
  X(kTxFieldLength, 3, kTextLength, "transactions: a record field of the wrong length (or not 8-bit)")           \
  X(kTxNotConfirmed, 4, kCancelled, "transactions, record write: re-insert dialog without OK; WRITE 69F0")       \
  X(kTxSelectFailed, 5, kFileSelectAppFailed, "transactions: SELECT of the application")                         \
  X(kTxSerialMismatch, 6, kSerialCheckFailed, "transactions: serial check")                                      \
  X(kTxPinLength, 7, kTextLength, "transactions: PIN not 6..12 characters")                                      \
  X(kTxPinBlock, 8, kBadParameter, "transactions: the PIN block cannot be built")                                \
  X(kTxPinBlocked, 9, kPinBlocked, "transactions: VERIFY answered 6620 (PIN blocked)")                           \
  X(kTxPinWrong, 9, kPinWrong, "transactions: VERIFY answered 6608 (wrong PIN)")                                 \
  X(kTxWriteRefused, 10, kRecordWriteRefused, "transactions: WRITE answered 6610")                               \
  X(kTxWriteFailed, 10, kRecordWriteFailed, "transactions: WRITE failed otherwise")                              \
  X(kBhoKeyTextLength, 1, kTextLength, "BHOCommon: SessionKeyHash not 40 characters or SessionKey not 254/256")  \
  X(kBhoNoForm, 1, kMissingText, "BHOCommon: no form description")                                               \
  X(kBhoRowCount, 2, kBadRowCount, "BHOCommon: the form description has fewer than 1 or more than 7 rows")       \
  X(kBhoNotConfirmed, 3, kCancelled,                                                                             \
    "BHOCommon: the dialog ended otherwise than by OK (Cancel, time-out, failed start-up, browser gone, no "     \
    "display), or its results could not be enciphered")

// Turns a list row into a typed constant and drops its two texts, which only the catalogue uses.
// Being inline, the constants can be defined in a header that many source files include without
// clashing at link time. Two rows with the same name would define one constant twice and stop the
// build, but two rows with the same value compile without complaint, so a new number has to be
// checked against the list by hand.
#define ZK_DEFINE_REASON(name, value, meaning, where) inline constexpr int32_t name = value;
// The reason constants have to be defined before the step list is expanded, because each step row
// names one of them: kVerifyPinWrong becomes AtStep(5, kPinWrong), which is 0x05001206. Step
// values are not unique across operations. kVerifyPinBadLength and kChangePinBadLength are both
// step 2 over kTextLength, so both are 0x02001002, and a switch with both as cases would not
// compile. Whoever reads such a code must also know which operation returned it.
ZK_REASON_CODES(ZK_DEFINE_REASON)
#undef ZK_DEFINE_REASON
#define ZK_DEFINE_STEP(name, step, reason, where) inline constexpr int32_t name = AtStep(step, reason);
ZK_STEP_CODES(ZK_DEFINE_STEP)
#undef ZK_DEFINE_STEP

// Step numbers that operations add to a code they pass through.
inline constexpr int kVerifyPinStep = 6;          // a failed VERIFY of the PIN operations
// The same number that the rows kChangePinWrong and kChangePinBlocked carry, so a card status
// passed through from the VERIFY falls under the same step as the listed codes: 0x63C2 becomes
// 0x080063C2, or 134243266 as decimal text, next to 0x08001206 for a wrong PIN. The rows spell out
// their 8 themselves and do not refer to this constant, so a change of numbering has to be made in
// both places.
inline constexpr int kChangePinStep = 8;          // a failed VERIFY of the PIN change
// Follows on from the connect rows, which use steps 2 and 3. With kSerialReadFailed as the reason,
// for example, the result is 0x07001208. No row of the step list stands for this case, so the
// catalogue does not show it. Step 7 also occurs in kChangePinOldBlockFailed and kTxPinLength with
// other reasons, so the top byte alone does not tell which operation failed.
inline constexpr int kSerialAfterConnect = 7;     // the serial read after a successful connect
// Equal to the step in kTxPinBlocked and kTxPinWrong, which are 0x09001203 and 0x09001206; another
// status such as 0x63C2 becomes 0x090063C2 here. The PIN operations and the PIN change number
// their VERIFY differently, 6 and 8, so the three constants cannot stand in for one another. The
// session field ciphers also have a step 9, with reasons of their own. Keep this number in line
// with the two rows, which do not refer to it.
inline constexpr int kTransactionVerifyStep = 9;  // a failed VERIFY of the transactions
// 17 is 0x11, so the value in the note at the end of this line is the step alone with no reason
// under it; with kCipherFailed as the reason the code would be 0x11001305. The rows of the step
// list go no higher than 11, so a code with this step is not found in the catalogue and has to be
// recognised by its top byte.
inline constexpr int kTacEncipherStep = 17;       // the TAC encipher of the Ex3 transactions (0x11000000)

// One row of the catalogue, shaped to hold both kinds of code. The macros in return_codes.cpp fill
// it by position, so the order of the fields is part of their contract: swapping two neighbouring
// text fields would still compile and would put the texts in the wrong columns. The views refer to
// string literals, which live as long as the program, so a row can be copied freely and its texts
// stay valid.
struct CodeInfo {
  // The complete code, for a step row with the step already in the top byte: kVerifyPinWrong holds
  // 0x05001206, which is 83890694 in the decimal column. It is signed because several reason codes
  // are negative. Do not use it as a unique key, since step rows of different operations can share
  // a value; a search by value may find more than one row.
  int32_t value;
  // The spelling of the constant, made from the list row by the preprocessor, so renaming a row
  // renames the constant and this text together. Unlike the value it is unique within the
  // catalogue, because a repeated name would define the same constant twice and fail to compile.
  // That makes it the field to search by when exactly one row is wanted.
  std::string_view name;
  // The plain step number, not shifted: 5 for kVerifyPinWrong, whose value carries it as
  // 0x05000000. ReturnCodesMarkdown tells the two kinds apart by this field alone, so step rows
  // have to count from 1. A step row numbered 0 would be printed in the reason table with an empty
  // meaning and would be missing from the step table.
  int step;  // 0: a reason code
  // The name of the reason constant as text, not its number, and empty for a reason row. It links
  // a step row to its explanation: kVerifyPinWrong says "kPinWrong" here, and the row with that
  // name holds the meaning. The text is whatever the list row spells out, so a row that gave a
  // bare number instead of a constant would show that number and the link would be gone.
  std::string_view reason;
  // Filled for reason rows only; a step row leaves it empty and is explained through its reason
  // and its place. The text goes into a Markdown table cell unchanged, so a vertical bar or a line
  // break in it would split the row. Long texts are joined from adjacent literals with nothing
  // added between them, so the space at each seam has to be inside one of the literals.
  std::string_view meaning;
  // Filled for both kinds and printed as the last column of both tables, unescaped like the
  // meaning. For a step row it names the operation and, in most rows, what went wrong there. Where
  // two step rows share a value, this is what tells them apart: 0x02001002 appears once for the
  // subVerifyPIN variants and once for subChangePIN. Commas in the text are harmless to the list
  // macros because they stand inside a string literal.
  std::string_view where;
};

// Reason codes (ascending by value as listed), then the step codes.
std::span<const CodeInfo> Catalogue();
// docs/return-codes.md.
std::string ReturnCodesMarkdown();

}  // namespace zk::rc
