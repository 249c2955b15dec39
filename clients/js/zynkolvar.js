// ZynKolvar page client: finds the local ZynKolvarAgent, builds its requests,
// runs them one at a time and turns its answers into values and errors.
// An ES module without a build step:
//
//   import { ZynKolvar } from './zynkolvar.js';
//   const agent = new ZynKolvar();
//   const readers = await agent.readerNames();
//   const serial = await agent.connectCard(readers[0]);
//
// Types: zynkolvar.d.ts beside this file. Guide: docs/page-developers.md.

import { REASON_CODES, STEP_CODES, PCSC_CODES } from './return_codes.js';

export { REASON_CODES, STEP_CODES, PCSC_CODES } from './return_codes.js';

/** The identification text that AtmEcho answers before its ";;". */
export const AGENT_ID = 'ZYNKolvar497034827';
/** The ports the agent may listen on, in the order it tries them. */
export const AGENT_PORTS = Object.freeze([53247, 53248, 53249, 53250, 53251, 53252, 53253, 53254, 53255, 53256]);

/** Time-outs (ms) per command family; a PIN pad waits for the customer. */
export const DEFAULT_TIMEOUTS = Object.freeze({
  identification: 3000,
  readers: 15000,
  card: 20000,
  files: 20000,
  pin: 30000,
  keypadPin: 120000,
  sessionKey: 15000,
  des: 15000,
  getter: 10000,
  pinPad: 330000,
  transaction: 150000,
  recordWrite: 150000,
  file: 330000,
});

const MAX_PARAMETERS = 20; // the agent keeps the first 20 query parameters
const STORAGE_KEY = 'zynkolvar.port';

/**
 * The commands sent only to the port whose key exchange the bank server
 * accepted: those whose arguments carry a PIN, the session key or its hash,
 * or data for the session cipher, and those that ask the customer for a PIN
 * or a file or run a transaction. A command name counts as one of them when
 * it begins, in any letter case, with one of these names. The agent takes a
 * command by the first characters of its name, case-insensitively (the
 * record writes by the whole name), so every name it would run as one of
 * these commands begins with one of them; no other command of the agent
 * does.
 */
export const AUTHENTICATED_COMMANDS = Object.freeze([
  'VerifyPIN', // VerifyPIN, VerifyPINSnd
  'ChangePIN', // ChangePIN, ChangePINSnd
  'VerifySessionKeyHash',
  'DESEncipher',
  'DESDecipher',
  'BHOCommon',
  'AccountInquiry', // ...Ex2, ...SndEx2, ...Ex3, ...SndEx3
  'AccountPayment',
  'AccountPayTax',
  'AccountTransfer',
  'WriteRecordWithSNUMTAC', // ...Proc, ...SndProc
  'FileTransfer',
]);
const AUTHENTICATED_PREFIXES = AUTHENTICATED_COMMANDS.map((name) => name.toLowerCase());

/**
 * Whether a command goes only to the authenticated port (AUTHENTICATED_COMMANDS),
 * whatever the mode it is sent in.
 * @param {string} command
 */
export function needsAuthentication(command) {
  const name = String(command ?? '').toLowerCase();
  return AUTHENTICATED_PREFIXES.some((prefix) => name.startsWith(prefix));
}

// Codes whose meaning depends on the command that answered them, beyond what
// the catalogue lists per value.
const COMMAND_CODES = {
  FileTransfer: {
    [-1]: ['Cancelled', 'the file dialog was cancelled, or the chosen path was refused'],
    [-2]: ['PathTooShort', 'the chosen path is shorter than 3 characters'],
    999: ['FileTooLarge', 'the file is larger than 640 x 1024 bytes'],
    1: ['FileUnreadable', 'the file could not be opened or read completely'],
  },
};

function baseCommand(command) {
  return String(command ?? '').replace(/(Snd)?(Ex2|Ex3|Proc)?$/, '').replace(/Snd$/, '').toLowerCase();
}

function hex4(n) {
  return n.toString(16).toUpperCase().padStart(4, '0');
}

/**
 * Name and meaning of a return code, from the agent's code catalogue
 * (docs/return-codes.md). A step code that several operations share is
 * told apart by the command that answered it.
 * @param {number} code
 * @param {string} [command]
 * @returns {{code: number, name: string, meaning: string, step: number}}
 */
export function describeCode(code, command) {
  const special = COMMAND_CODES[command]?.[code];
  if (special) return { code, name: special[0], meaning: special[1], step: 0 };
  const candidates = STEP_CODES[code];
  if (candidates) {
    const base = baseCommand(command);
    const match = base ? candidates.find((c) => c[3].toLowerCase().includes(base)) : undefined;
    const pick = match ?? candidates[0];
    const meaning = match || candidates.length === 1 ? pick[3] : candidates.map((c) => c[3]).join('; or ');
    return { code, name: pick[0], meaning, step: pick[1] };
  }
  const reason = REASON_CODES[code];
  if (reason) return { code, name: reason[0], meaning: reason[1], step: 0 };
  if (PCSC_CODES[code]) return { code, name: PCSC_CODES[code], meaning: `PC/SC: ${PCSC_CODES[code]}`, step: 0 };
  const step = code > 0xffffff ? (code >>> 24) & 0xff : 0;
  const low = code & 0xffffff;
  if (step && REASON_CODES[low]) {
    return { code, name: REASON_CODES[low][0], meaning: `step ${step}: ${REASON_CODES[low][1]}`, step };
  }
  if (low >= 0x6000 && low <= 0x9fff) {
    return { code, name: 'CardStatus', meaning: `${step ? `step ${step}: ` : ''}the card answered ${hex4(low)}`, step };
  }
  return { code, name: 'Unknown', meaning: `code ${code} (0x${(code >>> 0).toString(16)})`, step };
}

/** An error the agent answered, or one met on the way to it. */
export class ZynKolvarError extends Error {
  /**
   * @param {string} message
   * @param {{code?: number|null, name: string, meaning: string, command?: string, family?: string, step?: number, cause?: unknown}} info
   */
  constructor(message, info) {
    super(message, info.cause === undefined ? undefined : { cause: info.cause });
    this.name = info.name;
    this.code = info.code ?? null;
    this.meaning = info.meaning;
    this.command = info.command ?? '';
    this.family = info.family ?? '';
    this.step = info.step ?? 0;
  }
}

function codeError(code, command, family) {
  const d = describeCode(code, command);
  return new ZynKolvarError(`${command}: ${d.name} (${code}): ${d.meaning}`, { ...d, command, family });
}

function localError(name, message, extra = {}) {
  return new ZynKolvarError(message, { name, meaning: message, ...extra });
}

function notAuthenticated(command, family) {
  return localError('AgentNotAuthenticated',
    `${command}: no agent is authenticated; run the session key exchange and acceptSession() after the bank ` +
    'server confirmed it', { command, family });
}

/**
 * Items of a list text: items separated by ";" and ended by ";;". Empty
 * items at the end are dropped.
 * @param {string} text
 * @returns {string[]}
 */
export function parseList(text) {
  if (!text) return [];
  const items = text.split(';');
  while (items.length && items[items.length - 1] === '') items.pop();
  return items;
}

/**
 * Parts of a ";;"-joined answer (AtmEcho, the PIN pad's result text).
 * @param {string} text
 * @returns {string[]}
 */
export function splitAnswer(text) {
  if (!text) return [];
  const parts = text.split(';;');
  if (parts.length > 1 && parts[parts.length - 1] === '') parts.pop();
  return parts;
}

/**
 * The JSON-like answers the agent gives Internet Explorer ({ "rtnCode":0, ... }).
 * The agent escapes `"`, `\` and control characters in the values, so an
 * answer is one JSON object. An answer that is not (values written without
 * escaping) is read leniently: a value runs to the quote that a comma or the
 * closing brace follows.
 * @param {string} text
 * @returns {Record<string, string|number>|null}
 */
export function parseAgentJson(text) {
  const t = text.trim();
  if (!t.startsWith('{') || !t.endsWith('}')) return null;
  try {
    const parsed = JSON.parse(t);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) return 'rtnCode' in parsed ? parsed : null;
  } catch {
    // not strict JSON: read it leniently below
  }
  const out = {};
  const re = /"([A-Za-z]+)"\s*:\s*(?:"([\s\S]*?)"(?=\s*(?:,\s*"[A-Za-z]+"\s*:|\s*\}$))|(-?\d+))/g;
  let m;
  while ((m = re.exec(t)) !== null) out[m[1]] = m[3] !== undefined ? Number(m[3]) : m[2];
  return 'rtnCode' in out ? out : null;
}

/**
 * The PIN as the transaction commands carry it: each character XOR the
 * mask character at its place, as hex. The mask is the expected card serial
 * number for the inquiry commands and the SessionKey text for the others.
 * @param {string} pin
 * @param {string} mask
 */
export function transportPin(pin, mask) {
  if (!/^[0-9]{6,12}$/.test(pin)) throw localError('BadArgument', 'a PIN has 6 to 12 digits');
  if (!mask || mask.length < pin.length) throw localError('BadArgument', 'the PIN mask is shorter than the PIN');
  let out = '';
  for (let i = 0; i < pin.length; i++) {
    out += ((pin.charCodeAt(i) ^ mask.charCodeAt(i)) & 0xff).toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

/**
 * The text of the card re-insert dialog (dialogText of the transaction
 * commands): its caption and the seconds the customer has to pull the card
 * out and put it back.
 * @param {string} caption
 * @param {number} [seconds]
 */
export function reinsertText(caption, seconds = 30) {
  if (/[<>]/.test(caption)) throw localError('BadArgument', 'the dialog caption may not contain < or >');
  if (!Number.isInteger(seconds) || seconds < 1 || seconds > 999) {
    throw localError('BadArgument', 'the dialog seconds are a whole number from 1 to 999');
  }
  return `<Tag1>${caption}</Tag1><Tag2>${seconds}</Tag2>`;
}

function encodeArgument(value, index) {
  const text = typeof value === 'number' ? String(value) : value ?? '';
  if (typeof text !== 'string') throw localError('BadArgument', `argument a${index} must be a string or a number`);
  // The agent decodes UTF-8 of at most three bytes per character.
  if (/[\uD800-\uDFFF]/.test(text)) {
    throw localError('BadArgument', `argument a${index} holds a character outside the Basic Multilingual Plane`);
  }
  return encodeURIComponent(text);
}

/**
 * The page address as a0: sent as it stands, without the fragment (a fetch
 * never sends it) and with the few characters escaped that would end the
 * parameter early.
 */
function pageAddress(url) {
  const noFragment = String(url).split('#')[0];
  return noFragment.replace(/[&+ ]/g, (c) => encodeURIComponent(c));
}

function hasStorage(storage) {
  try {
    return !!storage && typeof storage.getItem === 'function';
  } catch {
    return false;
  }
}

function defaultStorage() {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

function sessionArgs(session, command) {
  if (!session || typeof session.sessionKey !== 'string' || typeof session.sessionKeyHash !== 'string') {
    throw localError('BadArgument', `${command} needs { sessionKey, sessionKeyHash } from the bank server`, { command });
  }
  return session;
}

function fieldsOf(record, layout, command) {
  const out = {};
  for (const [param, length] of Object.entries(layout)) {
    const value = record?.[param];
    if (typeof value !== 'string' || value.length !== length) {
      throw localError('BadArgument', `${command}: record field ${param} must have exactly ${length} characters`, { command });
    }
    out[param] = value;
  }
  return out;
}

// Record layouts of the transaction commands: request parameter -> length.
export const RECORD_LAYOUTS = Object.freeze({
  inquiry: Object.freeze({ a4: 4, a5: 8, a6: 16 }),
  transfer: Object.freeze({ a4: 4, a5: 8, a6: 8, a7: 14, a8: 16, a9: 16 }),
  payment: Object.freeze({ a4: 4, a5: 8, a6: 8, a7: 14, a8: 5, a9: 16, a10: 16 }),
  payTax: Object.freeze({ a4: 4, a5: 8, a6: 8, a7: 14, a8: 16 }),
});

/** Builds the agent's form description for the PIN pad (BHOCommon). */
export class FormDescription {
  /**
   * @param {{caption?: string, title?: string, timeout?: number, timeoutMessage?: string,
   *          confirm?: string, cancel?: string, chip?: boolean, xOffset?: number, yOffset?: number}} [options]
   */
  constructor(options = {}) {
    this.options = { timeout: 120, ...options };
    this.rows = [];
  }

  /**
   * Adds a row. type: 0 drop-down, 1 digits, 2 digits and letters, 3 free text,
   * 4 PIN (card PIN check in chip mode), 5 PIN, 6 password, 7 masked digits.
   * @param {{label: string, type: number|string, ciphered?: boolean, maxLength?: number, minLength?: number,
   *          readOnly?: boolean, defaultValue?: string|number, items?: string[]|string}} row
   */
  row(row) {
    if (this.rows.length >= 7) throw localError('BadArgument', 'a form description holds at most 7 rows');
    const type = String(row.type);
    if (!/^[0-7]$/.test(type)) throw localError('BadArgument', `row type ${type} is not 0..7`);
    for (const [key, v] of Object.entries({ label: row.label, defaultValue: row.defaultValue })) {
      if (v !== undefined && /["<>]/.test(String(v))) {
        throw localError('BadArgument', `row ${key} may not contain '"', '<' or '>'`);
      }
    }
    if (type === '0') {
      const items = Array.isArray(row.items) ? row.items : row.items === undefined ? [] : null;
      if (items && items.some((i) => /[;<>]/.test(i) || i === '')) {
        throw localError('BadArgument', 'drop-down items may not be empty or contain ";", "<" or ">"');
      }
      if (!items && (typeof row.items !== 'string' || /[<>]/.test(row.items))) {
        throw localError('BadArgument', 'items: a list of texts, or the enciphered list text');
      }
    }
    this.rows.push({ ...row, type });
    return this;
  }

  /** The form description text. */
  toString() {
    if (this.rows.length === 0) throw localError('BadArgument', 'a form description needs at least one row');
    const o = this.options;
    const tag = (name, value) => {
      if (value === undefined || value === null) return '';
      const text = String(value);
      if (/[<>]/.test(text)) throw localError('BadArgument', `${name} may not contain '<' or '>'`);
      return `<${name}>${text}</${name}>`;
    };
    let text = tag('Capital', o.caption) + tag('Title', o.title) + tag('TimeOut', o.timeout) +
      tag('OutMsg', o.timeoutMessage) + tag('Confirm', o.confirm) + tag('Cancel', o.cancel) +
      tag('ChipFlag', o.chip ? 1 : 0) + tag('XOffset', o.xOffset) + tag('YOffset', o.yOffset);
    for (const r of this.rows) {
      const label = String(r.label ?? '').replace(/\n/g, '%%');
      const attrs = `Name="${label}" Type="${r.type}" Ciph="${r.ciphered ? 1 : 0}" Len="${r.maxLength ?? 0}" ` +
        `minL="${r.minLength ?? 0}" ReadOnly="${r.readOnly ? 1 : 0}" Default="${r.defaultValue ?? (r.type === '0' ? 0 : '')}"`;
      if (r.type === '0') {
        const list = Array.isArray(r.items) ? r.items.join(';') + ';;' : String(r.items ?? '');
        text += `<WebNode ${attrs}>${list}</WebNode>`;
      } else {
        text += `<WebNode ${attrs}/>`;
      }
    }
    return text;
  }
}

/**
 * The client. One instance per page; every call waits for the one before it
 * (the agent serves one request at a time).
 */
export class ZynKolvar {
  /**
   * @param {import('./zynkolvar').ClientOptions} [options]
   */
  constructor(options = {}) {
    this.pageUrl = options.pageUrl ?? globalThis.location?.href ?? '';
    this.host = options.host ?? '127.0.0.1';
    this.scheme = options.scheme ?? 'https';
    this.path = options.path ?? '/ZynKolvar';
    this.ports = [...(options.ports ?? AGENT_PORTS)];
    this.probeTimeoutMs = options.probeTimeoutMs ?? 1500;
    this.timeouts = { ...DEFAULT_TIMEOUTS, ...(options.timeouts ?? {}) };
    this.fetch = options.fetch ?? globalThis.fetch?.bind(globalThis);
    this.storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.onExchange = options.onExchange ?? null;
    if (!this.fetch) throw localError('BadArgument', 'no fetch function');
    this._port = null;
    this._authenticated = null; // the port whose key exchange the bank accepted
    this._exchanged = null; // { port, current } of the last key exchange; current until the agent is looked for again
    this._refused = new Set(); // ports whose key exchange the bank refused
    this._pinned = null; // { port, authenticated } while a call must stay on one port
    this._tail = Promise.resolve();
    const saved = hasStorage(this.storage) ? Number(this.storage.getItem(STORAGE_KEY)) : 0;
    if (this.ports.includes(saved)) this._port = saved;
  }

  /** The port of the agent found last, or null. */
  get port() {
    return this._port;
  }

  /** The port whose key exchange the bank server accepted (acceptSession), or null. */
  get authenticatedPort() {
    return this._authenticated;
  }

  /**
   * Call after the bank server has checked RN2 and its signature from the
   * last exchangeKey(): that port holds the agent's key, and PIN, PIN pad and
   * transaction commands go only there from now on.
   * @returns {number} the port
   */
  acceptSession() {
    if (this._exchanged === null) throw localError('BadArgument', 'acceptSession: no key exchange to accept');
    if (!this._exchanged.current) {
      throw localError('AgentNotAuthenticated',
        `acceptSession: the agent on port ${this._exchanged.port} was looked for again after the key exchange ` +
        '(it did not answer, or it moved); run the session key exchange again');
    }
    this._authenticated = this._exchanged.port;
    this._setPort(this._exchanged.port);
    return this._authenticated;
  }

  /**
   * Call when the bank server refused the last exchangeKey(): that port is
   * not the agent, and the next exchange tries the other identified ports.
   */
  rejectSession() {
    if (this._exchanged === null) return;
    const { port } = this._exchanged;
    this._refused.add(port);
    if (this._port === port) this._setPort(null);
    this._exchanged = null;
  }

  /**
   * The agent is being looked for again, or its port did not answer: the
   * port may hold another program now, so it has to prove its key again.
   */
  _dropAcceptance() {
    this._authenticated = null;
    if (this._exchanged) this._exchanged.current = false;
  }

  /** The request URL for one command on a port. */
  requestUrl(port, mode, command, args = []) {
    if (!['mth', 'get', 'set'].includes(mode)) throw localError('BadArgument', `mode ${mode} is not mth, get or set`);
    if (!/^[A-Za-z0-9]+$/.test(command)) throw localError('BadArgument', `bad command name ${command}`);
    if (args.length + 3 > MAX_PARAMETERS) {
      throw localError('BadArgument', `${command}: at most ${MAX_PARAMETERS - 3} arguments`, { command });
    }
    let query = `a0=${pageAddress(this.pageUrl)}&a1=${mode}&a2=${command}`;
    args.forEach((value, i) => {
      query += `&a${i + 3}=${encodeArgument(value, i + 3)}`;
    });
    return `${this.scheme}://${this.host}:${port}${this.path}?${query}`;
  }

  // ---- queue and transport ------------------------------------------------

  /**
   * Runs task after every call queued before it. When command is one of
   * AUTHENTICATED_COMMANDS, all of the task's requests go to the
   * authenticated port, and the task is refused when there is none.
   */
  _enqueue(task, command = null) {
    const step = command !== null && needsAuthentication(command) ? () => this._onAuthenticated(command, task) : task;
    const run = this._tail.then(step, step);
    this._tail = run.then(() => undefined, () => undefined);
    return run;
  }

  async _onAuthenticated(command, task) {
    if (this._authenticated === null) throw notAuthenticated(command);
    this._pinned = { port: this._authenticated, authenticated: true };
    try {
      return await task();
    } finally {
      this._pinned = null;
    }
  }

  async _fetchText(url, timeoutMs) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), timeoutMs);
    try {
      const response = await this.fetch(url, { cache: 'no-store', signal: controller.signal, credentials: 'omit' });
      if (response.status !== 200) throw localError('BadAnswer', `the agent answered HTTP ${response.status}`);
      return await response.text();
    } catch (e) {
      if (e instanceof ZynKolvarError) throw e;
      if (controller.signal.aborted) throw localError('Timeout', `no answer within ${timeoutMs} ms`, { cause: e });
      throw localError('AgentUnreachable', 'the agent could not be reached', { cause: e });
    } finally {
      clearTimeout(timer);
    }
  }

  async _probe(port, signal) {
    const url = this.requestUrl(port, 'get', 'AtmEcho');
    const controller = new AbortController();
    const stop = () => controller.abort();
    signal.addEventListener('abort', stop);
    const timer = setTimeout(stop, this.probeTimeoutMs);
    try {
      const response = await this.fetch(url, { cache: 'no-store', signal: controller.signal, credentials: 'omit' });
      const body = await response.text();
      if (!body.startsWith(AGENT_ID + ';;')) throw new Error(`port ${port} is not the agent`);
      return port;
    } finally {
      clearTimeout(timer);
      signal.removeEventListener('abort', stop);
    }
  }

  /**
   * Finds the agent: AtmEcho on every port at once, the first identified
   * answer wins. Queued like a call.
   * @param {{force?: boolean}} [options]
   */
  findAgent(options = {}) {
    return this._enqueue(async () => {
      if (this._port !== null && !options.force) {
        const all = new AbortController();
        try {
          return await this._probe(this._port, all.signal);
        } catch {
          // moved or gone: look on every port
        }
      }
      return this._discover(true);
    });
  }

  async _discover(force) {
    if (this._port !== null && !force) return this._port;
    this._dropAcceptance();
    const all = new AbortController();
    try {
      const port = await Promise.any(this.ports.map((p) => this._probe(p, all.signal)));
      this._setPort(port);
      return port;
    } catch {
      this._setPort(null);
      throw localError('AgentNotFound', `no ZynKolvarAgent answers on ports ${this.ports[0]}..${this.ports.at(-1)}`);
    } finally {
      all.abort();
    }
  }

  _setPort(port) {
    this._port = port;
    if (port !== this._authenticated) this._authenticated = null;
    if (!hasStorage(this.storage)) return;
    try {
      if (port === null) this.storage.removeItem(STORAGE_KEY);
      else this.storage.setItem(STORAGE_KEY, String(port));
    } catch {
      // storage refused: keep the port in memory only
    }
  }

  /**
   * One request on the known port (found first when needed); not queued. One
   * of AUTHENTICATED_COMMANDS goes only to the authenticated port, inside a
   * task that _enqueue runs there, and is refused unsent otherwise.
   */
  async _send(mode, command, args, family, retry) {
    const timeoutMs = this.timeouts[family] ?? this.timeouts.getter;
    const started = Date.now();
    const pinned = this._pinned;
    if (needsAuthentication(command) && !(pinned?.authenticated && pinned.port === this._authenticated)) {
      throw notAuthenticated(command, family);
    }
    const port = pinned ? pinned.port : await this._discover(false);
    let body;
    try {
      body = await this._fetchText(this.requestUrl(port, mode, command, args), timeoutMs);
    } catch (e) {
      if (e.name !== 'AgentUnreachable' && e.name !== 'Timeout') throw Object.assign(e, { command, family });
      // No answer from its port: whatever answers there next has to prove its key again.
      const wasAuthenticated = this._authenticated !== null;
      this._dropAcceptance();
      if (e.name === 'Timeout') {
        if (!wasAuthenticated) throw Object.assign(e, { command, family });
        throw localError('Timeout', `${command}: ${e.message}; the agent on port ${port} is no longer taken as ` +
          'authenticated: run the session key exchange again', { command, family, cause: e.cause });
      }
      if (pinned?.authenticated) {
        throw localError('AgentNotAuthenticated',
          `${command}: the authenticated agent on port ${port} could not be reached (it may have restarted); ` +
          'run the session key exchange again', { command, family, cause: e });
      }
      if (pinned) throw Object.assign(e, { command, family });
      // The agent may have restarted on another port. A command that must not
      // run twice is not repeated: the page decides.
      const again = await this._discover(true);
      if (!retry) {
        throw localError('AgentUnreachable',
          `${command}: the agent could not be reached (now found on port ${again}); the command was not repeated`,
          { command, family, cause: e });
      }
      body = await this._fetchText(this.requestUrl(again, mode, command, args), timeoutMs);
    }
    if (this.onExchange) {
      try {
        this.onExchange({ mode, command, args, body, ms: Date.now() - started });
      } catch {
        // an observer's fault is not the call's
      }
    }
    return body;
  }

  /**
   * Sends one request and returns the body as the agent wrote it.
   * @param {'mth'|'get'|'set'} mode
   * @param {string} command
   * @param {Array<string|number>} [args]
   * @param {{family?: string, retry?: boolean}} [options]
   */
  call(mode, command, args = [], options = {}) {
    const family = options.family ?? (mode === 'get' ? 'getter' : 'card');
    const retry = options.retry ?? mode === 'get';
    return this._enqueue(() => this._send(mode, command, args, family, retry), command);
  }

  /** The ports that answer AtmEcho as the agent, lowest first, without those the bank refused. */
  async _identifiedPorts() {
    const all = new AbortController();
    const probe = async (ports) => (await Promise.allSettled(ports.map((p) => this._probe(p, all.signal))))
      .filter((r) => r.status === 'fulfilled').map((r) => r.value).sort((x, y) => x - y);
    const fresh = await probe(this.ports.filter((p) => !this._refused.has(p)));
    if (fresh.length > 0) return fresh;
    this._refused.clear(); // every one was refused once: let the bank judge them again
    return probe(this.ports);
  }

  // ---- answer shapes ------------------------------------------------------

  /** An mth command whose answer is a return code: resolves on 0. */
  async _rc(command, args, family, retry = false) {
    return this._checkRc(await this._send('mth', command, args, family, retry), command, family);
  }

  _checkRc(body, command, family) {
    const json = parseAgentJson(body);
    if (json) {
      if (json.rtnCode !== 0) throw codeError(Number(json.rtnCode), command, family);
      return json;
    }
    if (!/^-?\d+$/.test(body)) {
      throw localError('BadAnswer', `${command}: unexpected answer ${JSON.stringify(body.slice(0, 80))}`, { command, family });
    }
    const code = Number(body);
    if (code !== 0) throw codeError(code, command, family);
    return null;
  }

  /** A getter that answers an empty body on failure and keeps the code in lastError. */
  async _getOrThrow(command, args, family) {
    const body = await this._send('get', command, args, family, true);
    if (body !== '') return body;
    if (command !== 'AtmEcho' && command !== 'GetAPIVersion') {
      const last = Number(await this._send('mth', 'GetLastError', [], 'getter', true));
      if (Number.isFinite(last) && last !== 0) throw codeError(last, command, family);
    }
    throw localError('EmptyAnswer', `${command}: the agent answered nothing`, { command, family });
  }

  async _get(command, args = [], family = 'getter') {
    return this._send('get', command, args, family, true);
  }

  async _number(mode, command, family) {
    const body = await this._send(mode, command, [], family, true);
    if (!/^-?\d+$/.test(body)) throw localError('BadAnswer', `${command}: not a number: ${body}`, { command });
    return Number(body);
  }

  // ---- identification -----------------------------------------------------

  /** AtmEcho: { id, nonce } (the nonce differs on every call). */
  echo() {
    return this._enqueue(async () => {
      const [id, nonce] = splitAnswer(await this._send('get', 'AtmEcho', [], 'identification', true));
      return { id, nonce: nonce ?? '' };
    });
  }

  /** GetAPIVersion, "1.0.0.9". */
  apiVersion() {
    return this._enqueue(() => this._send('get', 'GetAPIVersion', [], 'identification', true));
  }

  /** GetVersionFlag (2). */
  versionFlag() {
    return this._enqueue(() => this._number('mth', 'GetVersionFlag', 'identification'));
  }

  /** GetLastError: the code kept by the last failed getter or owner check. */
  lastError() {
    return this._enqueue(() => this._number('mth', 'GetLastError', 'getter'));
  }

  // ---- readers and card ---------------------------------------------------

  /** ListReadersOnly: the reader names. */
  readerNames() {
    return this._enqueue(async () => parseList(await this._getOrThrow('ListReadersOnly', [], 'readers')));
  }

  /** ListReaders, then GetReaderNumber and GetReaderName for each: the names the agent keeps. */
  listReaders() {
    return this._enqueue(async () => {
      await this._rc('ListReaders', [], 'readers', true);
      const count = await this._number('mth', 'GetReaderNumber', 'readers');
      const names = [];
      for (let i = 0; i < count; i++) names.push(await this._getOrThrow('GetReaderName', [i], 'readers'));
      return names;
    });
  }

  /**
   * ConnectCard (or PureConnect, ConnectReader, ReConnectCard): connects the
   * reader's card and returns its serial number; this browser then owns the card session.
   * @param {string} reader
   * @param {{command?: 'ConnectCard'|'PureConnect'|'ConnectReader'|'ReConnectCard'}} [options]
   */
  connectCard(reader, options = {}) {
    const command = options.command ?? 'ConnectCard';
    return this._enqueue(async () => {
      await this._rc(command, [reader], 'card');
      return this._get('GetRespData', [], 'card');
    });
  }

  /** DisconnectCard: releases the card and the card session. */
  disconnectCard(reader) {
    return this._enqueue(async () => {
      await this._rc('DisconnectCard', [reader], 'card');
    });
  }

  /** DisconnectReader. */
  disconnectReader(reader) {
    return this._enqueue(async () => {
      await this._rc('DisconnectReader', [reader], 'card');
    });
  }

  /** ReadCardSN: the serial number of the connected card (16 hex characters). */
  readCardSN() {
    return this._enqueue(() => this._getOrThrow('ReadCardSN', [], 'card'));
  }

  /** GetCardStatus: the ATR of the last connect, as hex. */
  cardStatus() {
    return this._enqueue(() => this._get('GetCardStatus', [], 'card'));
  }

  // ---- card files ---------------------------------------------------------

  /** ListEF1001AccountString / ListEF1002AccountString: the card's accounts. */
  accounts(file = 1001) {
    const command = file === 1002 ? 'ListEF1002AccountString' : 'ListEF1001AccountString';
    return this._enqueue(async () => parseList(await this._getOrThrow(command, [], 'files')));
  }

  /** ListEF1001Accounts, GetEF1001TotalAccounts and GetEF1001Account for each (or EF 1002). */
  listAccounts(file = 1001) {
    const ef = file === 1002 ? '1002' : '1001';
    return this._enqueue(async () => {
      await this._rc(`ListEF${ef}Accounts`, [], 'files', true);
      const count = await this._number('mth', `GetEF${ef}TotalAccounts`, 'files');
      const accounts = [];
      for (let i = 0; i < count; i++) accounts.push(await this._getOrThrow(`GetEF${ef}Account`, [i], 'files'));
      return accounts;
    });
  }

  /** GetIssuerBank: the issuer bank code (8 characters). */
  issuerBank() {
    return this._enqueue(() => this._getOrThrow('GetIssuerBank', [], 'files'));
  }

  /** GetICCRemark: the card remark as hex. */
  iccRemark() {
    return this._enqueue(() => this._getOrThrow('GetICCRemark', [], 'files'));
  }

  /** QuiryEF0001 and its six getters: the card holder data. */
  holder() {
    return this._enqueue(async () => {
      await this._rc('QuiryEF0001', [], 'files', true);
      const out = {};
      for (const [key, getter] of [['issuer', 'GetEF0001Issuer'], ['account', 'GetEF0001Account'],
        ['serialNo', 'GetEF0001SerialNo'], ['expireDate', 'GetEF0001ExpireDate'],
        ['holderId', 'GetEF0001HolderID'], ['bornDate', 'GetEF0001BornDate']]) {
        out[key] = await this._get(getter, [], 'files');
      }
      return out;
    });
  }

  // ---- PIN ------------------------------------------------------------------

  /** VerifyPIN: the PIN typed on the PC, checked by the connected card. */
  verifyPin(pin) {
    return this._enqueue(async () => {
      await this._rc('VerifyPIN', [pin], 'pin');
    }, 'VerifyPIN');
  }

  /** VerifyPINSnd: the customer types the PIN on the reader's keypad. */
  verifyPinOnReader() {
    return this._enqueue(async () => {
      await this._rc('VerifyPINSnd', [], 'keypadPin');
    }, 'VerifyPINSnd');
  }

  /** ChangePIN on the PC. */
  changePin(reader, oldPin, newPin, options = {}) {
    const check = options.expectedSerial ? 1 : 0;
    return this._enqueue(async () => {
      await this._rc('ChangePIN', [reader, oldPin, newPin, options.expectedSerial ?? '', check], 'pin');
    }, 'ChangePIN');
  }

  /** ChangePINSnd: both PINs typed on the reader's keypad. */
  changePinOnReader(reader, options = {}) {
    const check = options.expectedSerial ? 1 : 0;
    return this._enqueue(async () => {
      await this._rc('ChangePINSnd', [reader, options.expectedSerial ?? '', check], 'keypadPin');
    }, 'ChangePINSnd');
  }

  // ---- session key and DES ------------------------------------------------

  /**
   * VerifyRN1andGenerateRN2 with what the bank server sent, then the three
   * values to send back to it.
   * @param {{encryptedRn1: string, signature: string}} rn1
   */
  async exchangeKey(rn1) {
    return this._enqueue(async () => {
      const enc = rn1.encryptedRn1;
      const sig = rn1.signature;
      if (typeof enc !== 'string' || typeof sig !== 'string') {
        throw localError('BadArgument', 'exchangeKey needs { encryptedRn1, signature } hex texts');
      }
      // A new exchange: nothing is authenticated until the bank accepts it.
      this._authenticated = null;
      this._exchanged = null;
      const ports = await this._identifiedPorts();
      if (ports.length === 0) {
        throw localError('AgentNotFound', `no ZynKolvarAgent answers on ports ${this.ports[0]}..${this.ports.at(-1)}`);
      }
      // Lowest port first; a port that does not take part (another program
      // that answers AtmEcho) is passed over. The bank server's check of RN2
      // decides which one is the agent.
      let failure = null;
      for (const port of ports) {
        this._pinned = { port, authenticated: false };
        try {
          await this._rc('VerifyRN1andGenerateRN2', [enc.length / 2, enc, sig.length / 2, sig], 'sessionKey');
          const answer = {
            encryptRN2: await this._get('GetEncryptRN2', [], 'sessionKey'),
            encryptHashRN2: await this._get('GetEncryptHashRN2', [], 'sessionKey'),
            sessionKeyHash: await this._get('GetSessionKeyHash', [], 'sessionKey'),
          };
          this._exchanged = { port, current: true };
          this._setPort(port);
          return answer;
        } catch (e) {
          if (failure === null || (failure.code === null && e.code !== null)) failure = e;
        } finally {
          this._pinned = null;
        }
      }
      throw failure;
    });
  }

  /** VerifySessionKeyHash: resolves when the agent accepts the session values. */
  async verifySessionKey(session) {
    const s = sessionArgs(session, 'VerifySessionKeyHash');
    return this._enqueue(async () => {
      await this._rc('VerifySessionKeyHash', [s.sessionKey, s.sessionKeyHash], 'sessionKey');
    }, 'VerifySessionKeyHash');
  }

  /** DESEncipher of hex data under the session key: the cipher text as hex. */
  desEncipher(session, hexData) {
    return this._des('DESEncipher', session, hexData);
  }

  /** DESDecipher of hex data under the session key: the plain bytes as hex. */
  desDecipher(session, hexData) {
    return this._des('DESDecipher', session, hexData);
  }

  async _des(command, session, hexData) {
    const s = sessionArgs(session, command);
    if (typeof hexData !== 'string' || hexData.length % 2 !== 0 || !/^[0-9A-Fa-f]*$/.test(hexData)) {
      throw localError('BadArgument', `${command}: data must be hex text of whole bytes`, { command });
    }
    return this._enqueue(async () => {
      await this._rc(command, [s.sessionKeyHash, s.sessionKey, hexData.length / 2, hexData], 'des');
      return this._get('GetRespData', [], 'des');
    }, command);
  }

  // ---- PIN pad --------------------------------------------------------------

  /**
   * BHOCommon: shows the PIN pad the form describes and resolves when the
   * customer confirms: { values, respData, encRspData, encPwd }.
   * @param {FormDescription|string} form
   * @param {{sessionKey: string, sessionKeyHash: string}} session
   */
  async pinPad(form, session) {
    const s = sessionArgs(session, 'BHOCommon');
    const text = String(form);
    const seconds = form instanceof FormDescription ? Number(form.options.timeout) || 0 : 0;
    return this._enqueue(async () => {
      const saved = this.timeouts.pinPad;
      if (seconds > 0) this.timeouts.pinPad = Math.max(saved, (seconds + 30) * 1000);
      let body;
      try {
        body = await this._send('mth', 'BHOCommon', [text, s.sessionKeyHash, s.sessionKey], 'pinPad', false);
      } finally {
        this.timeouts.pinPad = saved;
      }
      const json = this._checkRc(body, 'BHOCommon', 'pinPad');
      const respData = json ? String(json.respData) : await this._get('GetRespData', [], 'pinPad');
      const encRspData = json ? String(json.encRspData) : await this._get('GetEncRspData', [], 'pinPad');
      const encPwd = json ? String(json.encPwd) : await this._get('GetEncPwd', [], 'pinPad');
      return { values: splitAnswer(respData), respData, encRspData, encPwd };
    }, 'BHOCommon');
  }

  // ---- transactions ---------------------------------------------------------

  async _transactionResults(json, withTime) {
    const pick = async (key, getter) => (json ? String(json[key] ?? '') : this._get(getter, [], 'transaction'));
    return {
      snum: await pick('respSNUM', 'GetRespSNUM'),
      tac: await pick('respTAC', 'GetRespTAC'),
      time: withTime ? await pick('respTime', 'GetRespDateTime') : '',
      issuer: await pick('issuer', 'GetTransactionIssuer'),
      remark: await pick('remark', 'GetTransactionRemark'),
      account: await pick('account', 'GetTransactionAccount'),
      encTac: await this._get('GetRespData', [], 'transaction'),
    };
  }

  async _transaction(kind, params) {
    const names = { inquiry: 'AccountInquiry', transfer: 'AccountTransfer', payment: 'AccountPayment', payTax: 'AccountPayTax' };
    const onReader = !!params.pinOnReader;
    const ex2 = kind === 'inquiry' && params.withoutSession;
    const command = `${names[kind]}${onReader ? 'Snd' : ''}${ex2 ? 'Ex2' : 'Ex3'}`;
    const rec = fieldsOf(params.record, RECORD_LAYOUTS[kind], command);
    if (typeof params.reader !== 'string' || !params.reader) throw localError('BadArgument', `${command}: reader name missing`);
    const serial = params.expectedSerial ?? '';
    const check = params.checkSerial ?? (serial ? 1 : 0);
    const dialog = params.dialogText ? 1 : 0;
    const s = ex2 ? null : sessionArgs(params.session, command);
    let pin = '';
    if (!onReader) {
      if (typeof params.pin !== 'string') throw localError('BadArgument', `${command}: pin (or pinOnReader) needed`);
      const mask = kind === 'inquiry' ? serial : s.sessionKey;
      pin = params.pinIsTransport ? params.pin : transportPin(params.pin, mask);
    }
    const time = params.time ?? '';
    if (kind !== 'inquiry' && (typeof time !== 'string' || time.length !== 14)) {
      throw localError('BadArgument', `${command}: time must have 14 characters (yyyyMMddHHmmss)`);
    }
    const r = Object.values(rec);
    let args;
    const head = [params.reader, ...r];
    if (kind === 'inquiry') {
      args = onReader ? [...head, serial, check] : [...head, pin, serial, check, params.dialogText ?? '', dialog];
      if (!ex2) args.push(s.sessionKeyHash, s.sessionKey);
    } else if (onReader) {
      args = [...head, serial, check, s.sessionKeyHash, s.sessionKey, time];
    } else {
      args = [...head, pin, serial, check, params.dialogText ?? '', dialog, '', s.sessionKeyHash, s.sessionKey, time];
    }
    return this._enqueue(async () => {
      const json = this._checkRc(await this._send('mth', command, args, 'transaction', false), command, 'transaction');
      return { command, ...(await this._transactionResults(json, kind !== 'inquiry')) };
    }, command);
  }

  /** Account inquiry proven by the card's TAC. */
  inquiry(params) {
    return this._transaction('inquiry', params);
  }

  /** Transfer proven by the card's TAC. */
  transfer(params) {
    return this._transaction('transfer', params);
  }

  /** Payment proven by the card's TAC. */
  payment(params) {
    return this._transaction('payment', params);
  }

  /** Tax payment proven by the card's TAC. */
  payTax(params) {
    return this._transaction('payTax', params);
  }

  /**
   * WriteRecordWithSNUMTACProc (or ...SndProc with pinOnReader): writes a
   * record that the bank server enciphered under the session key. The PIN
   * goes as pin (in its transport form), or as encryptedPin, enciphered
   * under the session key by the bank server.
   */
  async writeRecord(params) {
    const onReader = !!params.pinOnReader;
    const command = onReader ? 'WriteRecordWithSNUMTACSndProc' : 'WriteRecordWithSNUMTACProc';
    const s = sessionArgs(params.session, command);
    if (typeof params.encryptedRecord !== 'string' || params.encryptedRecord.length % 8 !== 0) {
      throw localError('BadArgument', `${command}: encryptedRecord must be hex text, a multiple of 8 characters`);
    }
    const serial = params.expectedSerial ?? '';
    const check = params.checkSerial ?? (serial ? 1 : 0);
    const enciphered = !onReader && typeof params.encryptedPin === 'string';
    const args = [params.reader, params.encryptedRecord, serial, check, params.dialogText ?? '', s.sessionKeyHash,
      s.sessionKey, enciphered ? 1 : 0];
    if (enciphered) {
      if (params.encryptedPin.length % 2 !== 0) {
        throw localError('BadArgument', `${command}: encryptedPin must be hex text`);
      }
      args.push(params.encryptedPin);
    } else if (!onReader) {
      if (typeof params.pin !== 'string') {
        throw localError('BadArgument', `${command}: pin, encryptedPin or pinOnReader needed`);
      }
      args.push(params.pinIsTransport ? params.pin : transportPin(params.pin, s.sessionKey));
    }
    return this._enqueue(async () => {
      const json = this._checkRc(await this._send('mth', command, args, 'recordWrite', false), command, 'transaction');
      const pick = async (key, getter) => (json ? String(json[key] ?? '') : this._get(getter, [], 'transaction'));
      return {
        command,
        snum: await pick('respSNUM', 'GetRespSNUM'),
        tac: await pick('respTAC', 'GetRespTAC'),
        encTac: await this._get('GetRespData', [], 'transaction'),
      };
    }, command);
  }

  // ---- file transfer --------------------------------------------------------

  /**
   * FileTransfer: the customer chooses a file in the agent's dialog; resolves
   * with the enciphered content and name for the bank server.
   */
  async fileTransfer(session) {
    const s = sessionArgs(session, 'FileTransfer');
    return this._enqueue(async () => {
      const body = await this._send('mth', 'FileTransfer', [s.sessionKeyHash, s.sessionKey], 'file', false);
      const json = this._checkRc(body, 'FileTransfer', 'file');
      if (json) {
        return {
          length: Number(json.clearFileLength), clearFileName: String(json.clearFileName),
          encFileName: String(json.encFileName), encData: String(json.rspData),
        };
      }
      return {
        length: await this._number('mth', 'GetRespLength', 'file'),
        clearFileName: await this._get('GetClearFileName', [], 'file'),
        encFileName: await this._get('GetEncFileName', [], 'file'),
        encData: await this._get('GetRespData', [], 'file'),
      };
    }, 'FileTransfer');
  }
}

export default ZynKolvar;
