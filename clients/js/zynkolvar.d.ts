// Types of zynkolvar.js, the ZynKolvar page client.

export declare const AGENT_ID: string;
export declare const AGENT_PORTS: readonly number[];

export type Family =
  | 'identification' | 'readers' | 'card' | 'files' | 'pin' | 'keypadPin' | 'sessionKey' | 'des'
  | 'getter' | 'pinPad' | 'transaction' | 'recordWrite' | 'file';

export declare const DEFAULT_TIMEOUTS: Readonly<Record<Family, number>>;

/**
 * The commands sent only to the port whose key exchange the bank server
 * accepted (acceptSession()): those that carry a PIN, the session key or its
 * hash, or data for the session cipher, the PIN pad, the transactions, the
 * record writes and FileTransfer. A name counts as one of them when it
 * begins, in any letter case, with one of these names (the agent takes
 * command names case-insensitively by their first characters), in every
 * mode: "VerifyPIN", "ChangePIN", "VerifySessionKeyHash", "DESEncipher",
 * "DESDecipher", "BHOCommon", "AccountInquiry", "AccountPayment",
 * "AccountPayTax", "AccountTransfer", "WriteRecordWithSNUMTAC", "FileTransfer".
 */
export declare const AUTHENTICATED_COMMANDS: readonly string[];
/** Whether call(mode, command, …) goes only to the authenticated port (see AUTHENTICATED_COMMANDS). */
export declare function needsAuthentication(command: string): boolean;

export interface CodeDescription {
  code: number;
  name: string;
  meaning: string;
  /** The failing step of a step-numbered code (its top byte), 0 otherwise. */
  step: number;
}

/** From docs/return-codes.md: decimal value -> [name, meaning, where]. */
export declare const REASON_CODES: Readonly<Record<string, [string, string, string]>>;
/** From docs/return-codes.md: decimal value -> [[name, step, reason name, where], ...]. */
export declare const STEP_CODES: Readonly<Record<string, Array<[string, number, string, string]>>>;
/** PC/SC results passed through: decimal value -> name. */
export declare const PCSC_CODES: Readonly<Record<string, string>>;
/** Name and meaning of a code; the command that answered it tells shared step codes apart. */
export declare function describeCode(code: number, command?: string): CodeDescription;

/**
 * A non-zero return code of the agent (code, name and meaning from the code
 * catalogue), or a failure on the way to it: name "AgentNotFound",
 * "AgentUnreachable", "AgentNotAuthenticated", "Timeout", "BadAnswer",
 * "EmptyAnswer" or "BadArgument" with code null. AgentNotAuthenticated: one
 * of AUTHENTICATED_COMMANDS with no accepted key exchange (refused unsent),
 * or the authenticated port that could not be reached. A blocked PIN (card status 6620, entered wrongly three
 * times; low bits 0x001203) is named VerifyPinBlocked, ChangePinBlocked,
 * TxPinBlocked or PinBlocked; a wrong PIN (6608, low bits 0x001206)
 * VerifyPinWrong, ChangePinWrong or TxPinWrong.
 */
export declare class ZynKolvarError extends Error {
  readonly code: number | null;
  readonly meaning: string;
  readonly command: string;
  readonly family: string;
  readonly step: number;
}

export interface Exchange {
  mode: string;
  command: string;
  args: ReadonlyArray<string | number>;
  body: string;
  ms: number;
}

export interface ClientOptions {
  /** a0 of every request; default location.href. */
  pageUrl?: string;
  /** default "127.0.0.1" */
  host?: string;
  /** default "https" */
  scheme?: 'https' | 'http';
  /** default "/ZynKolvar" */
  path?: string;
  /** default AGENT_PORTS */
  ports?: number[];
  /** time-out of one AtmEcho probe, default 1500 ms */
  probeTimeoutMs?: number;
  timeouts?: Partial<Record<Family, number>>;
  fetch?: typeof fetch;
  /** where the found port is remembered (default sessionStorage; null: memory only) */
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  /** called after every answered request (for a page's own trace) */
  onExchange?: (exchange: Exchange) => void;
}

/** Session values from the bank server: the session key enciphered under the agent key, and its SHA-1. */
export interface Session {
  sessionKey: string;
  sessionKeyHash: string;
}

export interface KeyExchangeAnswer {
  encryptRN2: string;
  encryptHashRN2: string;
  sessionKeyHash: string;
}

export interface Holder {
  issuer: string;
  account: string;
  serialNo: string;
  expireDate: string;
  holderId: string;
  bornDate: string;
}

export interface PinPadResult {
  /** respData split at ";;": one value per row, in row order */
  values: string[];
  respData: string;
  /** hex: the enciphered keypad mapping (80 bytes) followed by the enciphered clear-data record */
  encRspData: string;
  /** hex: the password of a PIN or password row, enciphered under the session key */
  encPwd: string;
}

export interface TransactionResult {
  command: string;
  snum: string;
  tac: string;
  /** the transaction time (empty for inquiries) */
  time: string;
  issuer: string;
  remark: string;
  account: string;
  /** the TAC enciphered under the session key (hex) */
  encTac: string;
}

export interface RecordWriteResult {
  command: string;
  snum: string;
  tac: string;
  encTac: string;
}

export interface FileTransferResult {
  length: number;
  clearFileName: string;
  encFileName: string;
  encData: string;
}

interface TransactionCommon {
  reader: string;
  expectedSerial?: string;
  /** default: 1 when expectedSerial is given */
  checkSerial?: 0 | 1;
  /** the PIN (digits); leave out with pinOnReader */
  pin?: string;
  /** pin is already in the transport form */
  pinIsTransport?: boolean;
  /** the PIN was verified on the reader keypad before (the Snd commands) */
  pinOnReader?: boolean;
  /** shows the card re-insert dialog first; build it with reinsertText(caption, seconds) */
  dialogText?: string;
}

export interface InquiryParams extends TransactionCommon {
  record: { a4: string; a5: string; a6: string };
  session?: Session;
  /** the Ex2 commands (no session key, no enciphered TAC) */
  withoutSession?: boolean;
}

export interface TransferParams extends TransactionCommon {
  record: { a4: string; a5: string; a6: string; a7: string; a8: string; a9: string };
  /** 14 characters */
  time: string;
  session: Session;
}

export interface PaymentParams extends TransactionCommon {
  record: { a4: string; a5: string; a6: string; a7: string; a8: string; a9: string; a10: string };
  time: string;
  session: Session;
}

export interface PayTaxParams extends TransactionCommon {
  record: { a4: string; a5: string; a6: string; a7: string; a8: string };
  time: string;
  session: Session;
}

export interface RecordWriteParams extends TransactionCommon {
  /** the record enciphered under the session key by the bank server (hex) */
  encryptedRecord: string;
  /** instead of pin: the PIN enciphered under the session key by the bank server (hex) */
  encryptedPin?: string;
  session: Session;
}

export declare const RECORD_LAYOUTS: Readonly<Record<'inquiry' | 'transfer' | 'payment' | 'payTax', Readonly<Record<string, number>>>>;

export declare function parseList(text: string): string[];
export declare function splitAnswer(text: string): string[];
export declare function parseAgentJson(text: string): Record<string, string | number> | null;
export declare function transportPin(pin: string, mask: string): string;
/** The re-insert dialog's text for dialogText: "<Tag1>caption</Tag1><Tag2>seconds</Tag2>". */
export declare function reinsertText(caption: string, seconds?: number): string;

export interface FormOptions {
  caption?: string;
  title?: string;
  /** seconds; default 120 */
  timeout?: number;
  timeoutMessage?: string;
  confirm?: string;
  cancel?: string;
  /** row 0 becomes the reader list and row 1 the card's accounts */
  chip?: boolean;
  xOffset?: number;
  yOffset?: number;
}

export type RowType = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | '0' | '1' | '2' | '3' | '4' | '5' | '6' | '7';

export interface FormRow {
  /** "\n" becomes a line break */
  label: string;
  /** 0 drop-down, 1 digits, 2 digits and letters, 3 free text, 4 PIN (card check in chip mode), 5 PIN, 6 password, 7 masked digits */
  type: RowType;
  /** the list or default is enciphered under the session key */
  ciphered?: boolean;
  maxLength?: number;
  minLength?: number;
  readOnly?: boolean;
  /** drop-down: index selected at start; other rows: the default text */
  defaultValue?: string | number;
  /** drop-down items, or the enciphered list text */
  items?: string[] | string;
}

export declare class FormDescription {
  constructor(options?: FormOptions);
  readonly options: FormOptions;
  readonly rows: FormRow[];
  row(row: FormRow): this;
  toString(): string;
}

export declare class ZynKolvar {
  constructor(options?: ClientOptions);
  readonly port: number | null;
  /**
   * The port whose key exchange the bank server accepted; AUTHENTICATED_COMMANDS go only there. Null again
   * as soon as the client looks for the agent again (a search after a time-out, a connection error, a
   * restart, a move, findAgent() when the port no longer answers, findAgent({ force: true })), when a
   * request there gets no answer (time-out or connection error), or when a new exchangeKey() starts.
   */
  readonly authenticatedPort: number | null;
  /**
   * After the bank server checked RN2 of the last exchangeKey(): trusts its port; returns it. Throws
   * AgentNotAuthenticated when the client has looked for the agent again since that exchange (run it again),
   * BadArgument when there was none.
   */
  acceptSession(): number;
  /** after the bank server refused the last exchangeKey(): the next exchange tries the other ports */
  rejectSession(): void;
  pageUrl: string;
  timeouts: Record<Family, number>;

  requestUrl(port: number, mode: 'mth' | 'get' | 'set', command: string, args?: ReadonlyArray<string | number>): string;
  /** The remembered port when it still answers AtmEcho; otherwise (and with force) a search, which ends the acceptance. */
  findAgent(options?: { force?: boolean }): Promise<number>;
  /** One of AUTHENTICATED_COMMANDS (in any letter case) is sent only to authenticatedPort, else refused unsent. */
  call(mode: 'mth' | 'get' | 'set', command: string, args?: ReadonlyArray<string | number>,
       options?: { family?: Family; retry?: boolean }): Promise<string>;

  echo(): Promise<{ id: string; nonce: string }>;
  apiVersion(): Promise<string>;
  versionFlag(): Promise<number>;
  lastError(): Promise<number>;

  readerNames(): Promise<string[]>;
  listReaders(): Promise<string[]>;
  connectCard(reader: string, options?: { command?: 'ConnectCard' | 'PureConnect' | 'ConnectReader' | 'ReConnectCard' }): Promise<string>;
  disconnectCard(reader: string): Promise<void>;
  disconnectReader(reader: string): Promise<void>;
  readCardSN(): Promise<string>;
  cardStatus(): Promise<string>;

  accounts(file?: 1001 | 1002): Promise<string[]>;
  listAccounts(file?: 1001 | 1002): Promise<string[]>;
  issuerBank(): Promise<string>;
  iccRemark(): Promise<string>;
  holder(): Promise<Holder>;

  verifyPin(pin: string): Promise<void>;
  verifyPinOnReader(): Promise<void>;
  changePin(reader: string, oldPin: string, newPin: string, options?: { expectedSerial?: string }): Promise<void>;
  changePinOnReader(reader: string, options?: { expectedSerial?: string }): Promise<void>;

  exchangeKey(rn1: { encryptedRn1: string; signature: string }): Promise<KeyExchangeAnswer>;
  verifySessionKey(session: Session): Promise<void>;
  desEncipher(session: Session, hexData: string): Promise<string>;
  desDecipher(session: Session, hexData: string): Promise<string>;

  pinPad(form: FormDescription | string, session: Session): Promise<PinPadResult>;

  inquiry(params: InquiryParams): Promise<TransactionResult>;
  transfer(params: TransferParams): Promise<TransactionResult>;
  payment(params: PaymentParams): Promise<TransactionResult>;
  payTax(params: PayTaxParams): Promise<TransactionResult>;
  writeRecord(params: RecordWriteParams): Promise<RecordWriteResult>;

  fileTransfer(session: Session): Promise<FileTransferResult>;
}

export default ZynKolvar;
