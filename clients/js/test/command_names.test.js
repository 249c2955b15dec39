// Which command names the page client sends only to the authenticated agent,
// checked against the agent's own command table (agent/dispatch/command_table.cpp):
// the names are matched here as the agent matches them, so any a2 that the
// agent would run as a command carrying a PIN or session values is guarded,
// and none that it would run as another command is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { needsAuthentication, AUTHENTICATED_COMMANDS } from '../zynkolvar.js';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const TABLE = path.join(REPO, 'agent', 'dispatch', 'command_table.cpp');
const COMMAND_COPY_LENGTH = 64; // the agent keeps the first 64 characters of a2

// Every "mth" command of the agent, by what its arguments carry.
const GUARDED = [
  'VerifyPINSnd', 'VerifyPIN', 'ChangePINSnd', 'ChangePIN', // PINs, or the reader's keypad
  'VerifySessionKeyHash', 'DESEncipher', 'DESDecipher', // the session key, its hash, data under it
  'BHOCommon', // the PIN pad, with the session key
  'AccountInquiryEx2', 'AccountInquirySndEx2', 'AccountInquiryEx3', 'AccountInquirySndEx3',
  'AccountPaymentEx3', 'AccountPaymentSndEx3', 'AccountPayTaxEx3', 'AccountPayTaxSndEx3',
  'AccountTransferEx3', 'AccountTransferSndEx3', 'WriteRecordWithSNUMTACProc', 'WriteRecordWithSNUMTACSndProc',
  'FileTransfer', // the file dialog, with the session key
];
const OPEN = [
  'GetLastError', 'ListReaders', 'GetVersionFlag', 'GetReaderNumber', 'PureConnect', 'ConnectCard', 'ConnectReader',
  'ReConnectCard', 'DisconnectReader', 'DisconnectCard', 'ListEF1001Accounts', 'ListEF1002Accounts',
  'GetEF1001TotalAccounts', 'GetEF1002TotalAccounts', 'QuiryEF0001',
  'VerifyRN1andGenerateRN2', // the exchange itself: RN1 under the agent's key and the bank's signature
  'GetRespLength',
];

/** Entries of one table of command_table.cpp: { name, match, compared }. */
function agentTable(source, table) {
  const start = source.indexOf(`const CommandEntry ${table}[] = {`);
  assert.ok(start >= 0, `${table} in ${TABLE}`);
  const body = source.slice(start, source.indexOf('\n};', start));
  return body.split(/\n {4}\{"/).slice(1).map((text) => {
    const name = text.slice(0, text.indexOf('"'));
    const rule = /(PrefixNoCase|PrefixCaseSensitive|Exact|WholeNameNoCase)(?:,\s*(\d+))?\s*\},?\s*$/.exec(text.replace(/\/\/.*$/gm, ''));
    return { name, match: rule?.[1] ?? 'PrefixNoCase', compared: Number(rule?.[2] ?? 0) || name.length };
  });
}

/** The agent's NameMatches. */
function matches(entry, a2) {
  const lower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
  const want = entry.name.slice(0, entry.compared);
  switch (entry.match) {
    case 'PrefixNoCase': return a2.length >= entry.compared && lower(a2.slice(0, entry.compared)) === lower(want);
    case 'PrefixCaseSensitive': return a2.length >= entry.compared && a2.slice(0, entry.compared) === want;
    case 'Exact': return a2 === entry.name;
    case 'WholeNameNoCase': return lower(a2) === lower(entry.name);
    default: throw new Error(`match rule ${entry.match}`);
  }
}

/** The command the agent runs for a2 (FindCommand: the first entry that matches), or null. */
function agentRuns(table, a2) {
  const kept = a2.slice(0, COMMAND_COPY_LENGTH);
  return table.find((e) => matches(e, kept))?.name ?? null;
}

/** Spellings of a name that a page may send: the agent takes most of them as the command. */
function spellings(entry) {
  const { name, compared } = entry;
  const alternate = [...name].map((c, i) => (i % 2 ? c.toLowerCase() : c.toUpperCase())).join('');
  return [name, name.toLowerCase(), name.toUpperCase(), alternate, `${name}X`, `${name.toLowerCase()}Snd`,
    name.slice(0, compared), name.slice(0, compared - 1), `${name}${'Z'.repeat(COMMAND_COPY_LENGTH)}`];
}

const source = fs.readFileSync(TABLE, 'utf8');
const mth = agentTable(source, 'kMth');
const get = agentTable(source, 'kGet');

test('every command of the agent is either guarded or open here, by what it carries', () => {
  assert.ok(mth.length > 30 && get.length > 25, 'the agent\'s tables were read');
  assert.deepEqual(mth.map((e) => e.name).sort(), [...GUARDED, ...OPEN].sort());
  for (const name of GUARDED) assert.equal(needsAuthentication(name), true, name);
  for (const name of OPEN) assert.equal(needsAuthentication(name), false, name);
  for (const { name } of get) assert.equal(needsAuthentication(name), false, `getter ${name}`);
});

test('a name the agent would run as a guarded command is guarded, in any letter case and by its prefix', () => {
  const seen = { guarded: 0, open: 0 };
  for (const entry of [...mth, ...get]) {
    for (const a2 of spellings(entry)) {
      const runs = agentRuns(mth, a2);
      if (runs === null) continue;
      const guarded = GUARDED.includes(runs);
      seen[guarded ? 'guarded' : 'open']++;
      assert.equal(needsAuthentication(a2), guarded, `a2=${a2}: the agent runs ${runs}`);
    }
  }
  assert.ok(seen.guarded > 0 && seen.open > 0);
});

test('the client\'s rule, case by case', () => {
  const cases = [
    ['verifypin', true], ['VERIFYPIN', true], ['vErIfYpInSnd', true], ['VerifyPINnow', true],
    ['changepinsnd', true], ['desencipher', true], ['DESDECIPHER', true], ['verifysessionkeyhash', true],
    ['bhocommon', true], ['BHOCommonX', true], ['fileTRANSFER', true], ['accounttransferex3', true],
    ['ACCOUNTINQUIRYEX2', true], ['accountpaytaxsndex3', true], ['AccountPaymentEx3', true],
    ['writerecordwithsnumtacproc', true], ['WRITERECORDWITHSNUMTACSNDPROC', true],
    // Not a command of the agent, but the start of a guarded one: guarded all the same.
    ['WriteRecordWithSNUMTACProcX', true], ['AccountInquiry', true],
    ['VerifyPI', false], ['DES', false], ['verifyrn1andgeneraterN2', false], ['GetRespLength', false],
    ['getrespdata', false], ['GetEncPwd', false], ['ConnectCard', false], ['AtmEcho', false], ['', false],
  ];
  for (const [name, guarded] of cases) assert.equal(needsAuthentication(name), guarded, name);
  assert.ok(Object.isFrozen(AUTHENTICATED_COMMANDS));
});
