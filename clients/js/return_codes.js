// Return codes of ZynKolvarAgent: name and meaning for the codes a page meets.
// Several codes mean different things in different command families (0x1001
// is a missing request parameter for the dispatcher but a data length for the
// DES commands), so a code is looked up for the family of the command that
// answered it first and then in the general table.
//
// Codes of multi-step operations carry the failing step in their top byte
// (0x06001203: step 6, reason 0x1203); describeCode() names the reason when
// the whole code is not listed.

/** @type {Record<string, Record<number, [string, string]>>} */
export const CODE_TABLE = {
  general: {
    0: ['OK', 'success'],
    [-1]: ['Failed', 'the operation failed (ListReaders: no reader list could be had)'],
    4097: ['BadParameter', 'a required request parameter is missing or cannot be decoded, or a flag is not 0 or 1'],
    4099: ['NoModeOrCommand', 'request parameter a1 or a2 is missing'],
    4353: ['NoSuchReader', 'no reader name at that index'],
    4354: ['CardSessionBusy', 'the card session belongs to another browser that is still running'],
    4355: ['OriginRefused', 'the calling page is not under the bank web domain this agent serves'],
    5121: ['OutOfMemory', 'memory could not be allocated'],
    5378: ['NoSuchAccount', 'no account at that index'],
    12302: ['NothingStored', 'the response-data store holds nothing'],
    0x2001003: ['NoReaderName', 'a connect command without a reader name'],
    0x3001002: ['BadReaderName', 'reader name shorter than 6 or longer than 64 characters'],
    0x1208: ['SerialReadFailed', 'READ BINARY of the card serial number failed'],
    0x07001208: ['SerialReadFailed', 'connected, but the card serial number could not be read'],
    0x1200: ['SelectFailed', 'SELECT of the FISC II application failed'],
    0x1201: ['FileSelectFailed', 'SELECT of the card file failed'],
    0x1202: ['RecordReadFailed', 'a record of the card file could not be read'],
    0x1404: ['ReaderConnectFailed', 'the named reader could not be connected'],
    0x1001200: ['SelectFailed', 'card holder data: SELECT of the application failed'],
    0x2001201: ['FileSelectFailed', 'card holder data: SELECT of EF 0001 failed'],
    0x3001202: ['RecordReadFailed', 'card holder data: a record of EF 0001 could not be read'],
    0x1501: ['SerialMismatch', 'the card serial number differs from the expected one'],
    // PC/SC results passed through (pcsc-lite values)
    [0x80100069 | 0]: ['RemovedCard', 'the card was removed (SCARD_W_REMOVED_CARD)'],
    [0x8010000c | 0]: ['NoSmartcard', 'no card in the reader (SCARD_E_NO_SMARTCARD)'],
    [0x80100009 | 0]: ['UnknownReader', 'no reader of that name (SCARD_E_UNKNOWN_READER)'],
    [0x8010002e | 0]: ['NoReadersAvailable', 'no reader is attached (SCARD_E_NO_READERS_AVAILABLE)'],
    [0x8010001d | 0]: ['NoService', 'the smart-card service is not running (SCARD_E_NO_SERVICE)'],
    [0x8010000b | 0]: ['SharingViolation', 'another program holds the card (SCARD_E_SHARING_VIOLATION)'],
    [0x80100066 | 0]: ['UnresponsiveCard', 'the card does not answer (SCARD_W_UNRESPONSIVE_CARD)'],
    [0x80100067 | 0]: ['UnpoweredCard', 'the card is not powered (SCARD_W_UNPOWERED_CARD)'],
  },
  pin: {
    0x1101: ['UnknownReaderClass', 'the reader could not be classified'],
    0x5001206: ['PinRefused6608', 'the card refused the PIN (status 6608)'],
    0x6001203: ['PinBlocked', 'the card refused the PIN (status 6620): wrong PIN or PIN blocked'],
    0x6001403: ['KeypadCancelled', 'the customer cancelled on the reader keypad (status 69F0)'],
    0x4001200: ['SelectFailed', 'SELECT of the FISC II application failed'],
    0x1001003: ['NoReaderName', 'no reader name'],
    0x2001002: ['BadPinLength', 'a PIN does not have 6 to 12 characters'],
    0x3001001: ['BadOldPin', 'the old PIN holds a character that is not a digit'],
    0x4001001: ['BadNewPin', 'the new PIN holds a character that is not a digit'],
    0x5001200: ['SelectFailed', 'SELECT of the FISC II application failed'],
    0x6001402: ['SerialMismatch', 'the expected card serial number does not match the card'],
  },
  sessionKey: {
    0x1001: ['BadDataLength', 'the data length differs from DataLen x 2, or exceeds the limit'],
    0x1002: ['BadHexLength', 'a hex text has the wrong length'],
    0x1003: ['MissingText', 'a required text is missing'],
    0x1004: ['EncLenMismatch', 'EncLen does not match the enciphered RN1'],
    0x1005: ['SignLenMismatch', 'SignLen does not match the RN1 signature'],
    0x1006: ['BadHexCharacter', 'a hex text holds a character that is neither a digit nor a letter'],
    0x1301: ['KeyDoesNotDecipher', 'the enciphered session key or RN1 does not decipher, or has the wrong length'],
    0x1302: ['Rn2EncipherFailed', 'enciphering RN2 failed'],
    0x1303: ['Rn2SignFailed', 'signing RN2 failed'],
    0x1304: ['Rn1SignatureInvalid', 'the bank server signature over RN1 does not verify'],
    0x1305: ['CipherFailed', 'DES enciphering, deciphering or the base64 step failed'],
    0x1306: ['KeyHashMismatch', 'the session key does not match its hash'],
    0x1401: ['DataTooLarge', 'the data is too large or memory ran out'],
    0x01001002: ['BadHexLength', 'SessionKeyHash is not 40 characters or SessionKey not 254/256'],
    [-1]: ['KeyHashMismatch', 'the session key does not match its hash'],
  },
  pinPad: {
    0x1001002: ['BadSessionKey', 'SessionKeyHash is not 40 characters or SessionKey not 254/256'],
    0x1001003: ['NoFormDescription', 'no form description'],
    0x2001506: ['BadRowCount', 'the form description has fewer than 1 or more than 7 <WebNode rows'],
    0x3001403: ['DialogCancelled', 'the dialog ended without OK (cancel, time-out, browser gone)'],
  },
  transaction: {
    0x1001: ['RecordDoesNotDecipher', 'the record does not decipher under the session key, or is longer than 128 bytes'],
    0x1002: ['BadLength', 'the enciphered record or the PIN has the wrong length'],
    0x1003: ['MissingParameter', 'reader name, expected serial number, record or dialog text missing'],
    0x1203: ['PinBlocked', 'the card refused the PIN (status 6620)'],
    0x1204: ['Refused6608or6610', 'the card refused the PIN (6608) or the record write (6610)'],
    0x1205: ['WriteFailed', 'the record write failed'],
    0x1305: ['PinDoesNotDecipher', 'the enciphered PIN does not decipher'],
    0x1402: ['SerialMismatch', 'the expected card serial number does not match the card'],
    0x1403: ['Cancelled', 'the customer cancelled (re-insert dialog or the card answered 69F0)'],
    0x1001002: ['BadSessionKey', 'SessionKeyHash is not 40 characters or SessionKey not 254/256'],
    0x2001003: ['MissingField', 'a record field, the PIN or the dialog text is missing'],
    0x3001002: ['BadFieldLength', 'a record field does not have its exact length'],
    0x5001200: ['SelectFailed', 'SELECT of the FISC II application failed'],
    0x6001402: ['SerialMismatch', 'the expected card serial number does not match the card'],
    0x7001002: ['BadPinLength', 'the PIN does not have 6 to 12 characters'],
    0x8001001: ['BadPinBlock', 'the PIN block could not be built'],
    0x4001403: ['Cancelled', 'the re-insert dialog ended without OK, or the card answered 69F0'],
    0x9001203: ['PinBlocked', 'the card refused the PIN (status 6620)'],
    0x9001206: ['PinRefused6608', 'the card refused the PIN (status 6608)'],
    0xa001204: ['WriteRefused', 'the card refused the record write (status 6610)'],
    0xa001205: ['WriteFailed', 'the record write failed'],
  },
  file: {
    [-1]: ['Cancelled', 'the file dialog was cancelled, or the path was refused'],
    [-2]: ['PathTooShort', 'the chosen path is shorter than 3 characters'],
    999: ['FileTooLarge', 'the file is larger than 640 x 1024 bytes'],
    1: ['FileUnreadable', 'the file could not be opened or read completely'],
    0x1003: ['EmptyFile', 'the file is empty (nothing to encipher)'],
    0x1401: ['DataTooLarge', 'the file data is too large or memory ran out'],
  },
};

/** Reasons of step-numbered codes (the low 24 bits). */
const STEP_REASONS = {
  0x1001: 'bad parameter or data',
  0x1002: 'wrong length',
  0x1003: 'missing value',
  0x1006: 'bad hex text',
  0x1200: 'application SELECT failed',
  0x1201: 'file SELECT failed',
  0x1202: 'record read failed',
  0x1203: 'PIN refused (6620)',
  0x1204: 'refused (6610)',
  0x1205: 'card command failed',
  0x1206: 'PIN refused (6608)',
  0x1208: 'serial number read failed',
  0x1301: 'key does not decipher',
  0x1305: 'cipher failed',
  0x1306: 'key hash mismatch',
  0x1402: 'serial number mismatch',
  0x1403: 'cancelled',
  0x1404: 'reader not connected',
  0x1506: 'bad row count',
};

/**
 * Name and meaning of a return code.
 * @param {number} code
 * @param {string} [family]
 * @returns {{code: number, name: string, meaning: string, step: number}}
 */
export function describeCode(code, family) {
  const step = code > 0 ? (code >>> 24) & 0xff : 0;
  const tables = [CODE_TABLE[family], CODE_TABLE.general].filter(Boolean);
  for (const table of tables) {
    const hit = table[code] ?? table[code | 0];
    if (hit) return { code, name: hit[0], meaning: hit[1], step };
  }
  const reason = code & 0xffffff;
  if (step && STEP_REASONS[reason]) {
    return { code, name: 'StepFailed', meaning: `step ${step}: ${STEP_REASONS[reason]}`, step };
  }
  if (step && (code & 0xffff) >= 0x6000 && (code & 0xffff) <= 0x6fff && reason <= 0xffff) {
    return { code, name: 'CardStatus', meaning: `step ${step}: the card answered ${hex4(reason)}`, step };
  }
  return { code, name: 'Unknown', meaning: `code ${code} (0x${(code >>> 0).toString(16)})`, step };
}

function hex4(n) {
  return n.toString(16).toUpperCase().padStart(4, '0');
}
