// The page client sends a PIN and the session values only to the agent the
// bank server accepted, in Chromium against the real agent and a virtual
// card: a stand-in that answers AtmEcho like the agent holds the lowest port
// (and a certificate the browser trusts), the real agent takes the next one.
// The page's PIN never reaches the stand-in, a PIN before the key exchange is
// refused, and after the agent went away the PIN waits for a new exchange;
// when the agent comes back on another port and a second stand-in takes its
// old one, neither stand-in sees a PIN, the session key or DES data.
// Needs root for the reader harness; run under the machine-wide lock.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const path = require('node:path');
const S = require('./demo_support.js');
const F = require('./demo_flows.js');

const { PLAIN, DEMO_PIN } = F;
const LOWEST_PORT = 53247;

let deployment;
let agent;
let site;
let browser;
let standIn;
const standInTargets = []; // "PORT TARGET" of every request a stand-in received

/** Answers AtmEcho as the agent does and 0 or plausible hex to everything else. */
function startStandIn(tlsDir, port = LOWEST_PORT) {
  const server = https.createServer({
    key: fs.readFileSync(path.join(tlsDir, 'agent-key.pem')),
    cert: fs.readFileSync(path.join(tlsDir, 'agent-cert.pem')),
  }, (req, res) => {
    standInTargets.push(`${port} ${decodeURIComponent(req.url)}`);
    const command = /[?&]a2=([A-Za-z0-9]+)/.exec(req.url)?.[1] ?? '';
    const body = command === 'AtmEcho' ? 'ZYNKolvar497034827;;0123456789ABCDEF0123456789ABCDEF'
      : /^GetEncrypt/.test(command) ? 'AB'.repeat(128) : command === 'GetSessionKeyHash' ? 'CD'.repeat(20) : '0';
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', (e) => reject(new Error(`port ${port} must be free for the stand-in: ${e.message}`)));
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

/** Holds port so that an agent starting now takes another one; a connection to it is dropped at once. */
function holdPort(port) {
  const server = net.createServer((socket) => socket.destroy());
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

before(async () => {
  const root = S.makeTempRoot();
  deployment = S.makeDeployment(path.join(root, 'deploy'));
  S.startHarness(path.join(root, 'harness'), { [PLAIN]: 'demo' });
  standIn = await startStandIn(path.join(deployment.dir, 'tls'));
  S.cleanups.push(() => new Promise((r) => standIn.close(r)));
  agent = await S.startAgent(deployment.conf);
  const bank = await S.startBank(deployment.dir);
  site = new F.DemoSite(bank.port, bank.entry);
  browser = await S.launchBrowser('chromium', S.makeTrustingHome(path.join(root, 'home'), deployment.ca));
});

after(async () => {
  await S.stopAll();
});

// In the page: the client as window.zk, the key exchange relayed to the bank
// server until it accepts one agent (acceptSession) or refuses it
// (rejectSession), and a call's error name.
async function installClient({ js }) {
  const { ZynKolvar } = await import(js);
  window.zk = new ZynKolvar({ storage: null });
  window.zkError = async (run) => {
    try {
      await run();
      return 'ok';
    } catch (e) {
      return e.name;
    }
  };
  const post = async (p, body = {}) => (await fetch(p, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body), credentials: 'same-origin',
  })).json();
  window.zkAuthenticate = async () => {
    const attempts = [];
    for (let i = 0; i < 3 && window.zk.authenticatedPort === null; i++) {
      const answer = await window.zk.exchangeKey(await post('/api/key/start'));
      const done = await post('/api/key/finish', answer);
      attempts.push({ port: window.zk.port, ok: done.ok, error: done.error ?? '' });
      if (done.ok) {
        window.zk.acceptSession();
        window.zkSession = done.session;
      } else {
        window.zk.rejectSession();
      }
    }
    return attempts;
  };
  // The bank's DES challenge through the agent: what it sends, and the bank's verdict.
  window.zkDes = async () => {
    const challenge = await post('/api/des/challenge');
    const out = { plainHex: challenge.plainHex, cipherHex: challenge.cipherHex };
    try {
      const enciphered = await window.zk.desEncipher(window.zkSession, challenge.plainHex);
      const deciphered = await window.zk.desDecipher(window.zkSession, challenge.cipherHex);
      const done = await post('/api/des/check', { enciphered, deciphered });
      out.result = done.ok ? 'ok' : `bank: ${done.error}`;
    } catch (e) {
      out.result = e.name;
    }
    return out;
  };
  // Every call that carries the PIN or the session values, through its
  // method and by name in other letter cases: the error name of each.
  window.zkGuarded = async (pin) => {
    const s = window.zkSession;
    const calls = {
      verifyPin: () => window.zk.verifyPin(pin),
      verifySessionKey: () => window.zk.verifySessionKey(s),
      desEncipher: () => window.zk.desEncipher(s, '00112233445566778899AABBCCDDEEFF'),
      desDecipher: () => window.zk.desDecipher(s, '00112233445566778899AABBCCDDEEFF'),
      fileTransfer: () => window.zk.fileTransfer(s),
      verifypin: () => window.zk.call('mth', 'verifypin', [pin]),
      VERIFYPIN: () => window.zk.call('mth', 'VERIFYPIN', [pin]),
      VerifyPin: () => window.zk.call('mth', 'VerifyPin', [pin]),
      vErIfYpInSnd: () => window.zk.call('mth', 'vErIfYpInSnd', []),
      desencipher: () => window.zk.call('mth', 'desencipher', [s.sessionKeyHash, s.sessionKey, 2, '0011']),
    };
    const out = {};
    for (const [name, run] of Object.entries(calls)) out[name] = await window.zkError(run);
    return out;
  };
}

/** Targets that reached a stand-in carrying a guarded command name (any case), the PIN or one of the secrets. */
function secretsAtStandIns(secrets) {
  const guarded = /a2=(VerifyPIN|ChangePIN|VerifySessionKeyHash|DES(En|De)cipher|BHOCommon|Account|WriteRecord|FileTransfer)/i;
  return standInTargets.filter((t) => guarded.test(t) || secrets.some((v) => v && t.includes(v)) ||
    (!t.includes('a2=VerifyRN1andGenerateRN2') && t.includes(DEMO_PIN)));
}

test('the PIN reaches only the agent whose key the bank checked, and again only after a new exchange when the agent restarted', async () => {
  assert.equal(agent.port, LOWEST_PORT + 1, 'the agent took the port after the stand-in');
  const ctx = await browser.newContext();
  try {
    const { page } = await site.open(browser, 'index.html', { context: ctx });
    const js = `http://${S.DEMO_HOST}:${site.port}/js/zynkolvar.js`;
    await page.evaluate(installClient, { js });
    const first = await page.evaluate(async ({ reader, pin }) => {
      const out = { before: await window.zkError(() => window.zk.verifyPin(pin)) };
      out.attempts = await window.zkAuthenticate();
      out.authenticated = window.zk.authenticatedPort;
      out.serial = await window.zk.connectCard(reader);
      out.pin = await window.zkError(() => window.zk.verifyPin(pin));
      return out;
    }, { reader: PLAIN, pin: DEMO_PIN });
    assert.equal(first.before, 'AgentNotAuthenticated', JSON.stringify(first));
    assert.equal(first.authenticated, agent.port, JSON.stringify(first));
    // The exchange goes to the lowest port first: the stand-in plays along, the bank refuses its RN2.
    assert.deepEqual(first.attempts, [
      { port: LOWEST_PORT, ok: false, error: "EncryptRN2 does not decipher under the bank's encryption key" },
      { port: agent.port, ok: true, error: '' }]);
    assert.equal(first.serial, '9980012345678901');
    assert.equal(first.pin, 'ok', 'VerifyPIN through the authenticated agent');

    // The agent stops, and the page's next PIN finds its port closed: it is
    // not repeated anywhere, and after the agent is back (on the same port:
    // the stand-in still holds the lower one) it waits for a new exchange.
    await S.stopProcess(agent.child);
    const gone = await page.evaluate(async ({ pin }) => ({
      pin: await window.zkError(() => window.zk.verifyPin(pin)), port: window.zk.authenticatedPort,
    }), { pin: DEMO_PIN });
    assert.deepEqual(gone, { pin: 'AgentNotAuthenticated', port: null });
    agent = await S.startAgent(deployment.conf);
    const second = await page.evaluate(async ({ reader, pin }) => {
      const out = { afterRestart: await window.zkError(() => window.zk.verifyPin(pin)) };
      out.attempts = await window.zkAuthenticate();
      out.serial = await window.zk.connectCard(reader);
      out.pin = await window.zkError(() => window.zk.verifyPin(pin));
      return out;
    }, { reader: PLAIN, pin: DEMO_PIN });
    assert.equal(second.afterRestart, 'AgentNotAuthenticated', JSON.stringify(second));
    assert.deepEqual(second.attempts, [{ port: agent.port, ok: true, error: '' }], 'the refused stand-in is passed over');
    assert.equal(second.pin, 'ok');

    const pinBearing = standInTargets.filter((t) => /a2=(VerifyPIN|ChangePIN|BHOCommon|Account|WriteRecord)/.test(t) ||
      (!t.includes('a2=VerifyRN1andGenerateRN2') && t.includes(DEMO_PIN)));
    assert.deepEqual(pinBearing, [], 'nothing PIN-bearing reached the stand-in');
    assert.ok(standInTargets.some((t) => t.includes('a2=AtmEcho')), 'the stand-in was asked who it is');
  } finally {
    await ctx.close();
  }
});

test('the agent restarts on another port and a stand-in takes its old one: no PIN, session key or DES data reaches a stand-in', async () => {
  const oldPort = agent.port;
  const ctx = await browser.newContext();
  let blocker = null;
  try {
    const { page } = await site.open(browser, 'index.html', { context: ctx });
    const js = `http://${S.DEMO_HOST}:${site.port}/js/zynkolvar.js`;
    await page.evaluate(installClient, { js });
    const first = await page.evaluate(async ({ reader, pin }) => {
      const out = { attempts: await window.zkAuthenticate() };
      out.session = window.zkSession;
      out.serial = await window.zk.connectCard(reader);
      out.pin = await window.zkError(() => window.zk.verifyPin(pin));
      out.des = await window.zkDes();
      return out;
    }, { reader: PLAIN, pin: DEMO_PIN });
    assert.equal(first.attempts.at(-1).port, oldPort, JSON.stringify(first.attempts));
    assert.equal(first.pin, 'ok');
    assert.equal(first.des.result, 'ok', 'DESEncipher and DESDecipher through the authenticated agent');

    // The agent goes away. While its port drops every connection, nothing
    // that carries the PIN or the session values goes anywhere, and the
    // stand-in on the lowest port, which now answers a search first, gets none.
    await S.stopProcess(agent.child);
    blocker = await holdPort(oldPort);
    const gone = await page.evaluate(async ({ pin }) => ({
      guarded: await window.zkGuarded(pin), des: await window.zkDes(), readers: await window.zk.readerNames(),
      afterSearch: await window.zkGuarded(pin), authenticated: window.zk.authenticatedPort,
    }), { pin: DEMO_PIN });
    for (const calls of [gone.guarded, gone.afterSearch]) {
      for (const [name, result] of Object.entries(calls)) assert.equal(result, 'AgentNotAuthenticated', `${name}: ${JSON.stringify(gone)}`);
    }
    assert.equal(gone.des.result, 'AgentNotAuthenticated');
    assert.equal(gone.authenticated, null);

    // It comes back on the next port; a second stand-in takes the old one.
    agent = await S.startAgent(deployment.conf);
    assert.equal(agent.port, oldPort + 1, 'the agent passed over its held port');
    await new Promise((r) => blocker.close(r));
    blocker = null;
    const second = await startStandIn(path.join(deployment.dir, 'tls'), oldPort);
    S.cleanups.push(() => new Promise((r) => second.close(r)));
    const moved = await page.evaluate(async ({ reader, pin }) => {
      const out = { refused: await window.zkGuarded(pin), found: await window.zk.findAgent({ force: true }) };
      out.refusedAfterSearch = await window.zkGuarded(pin);
      out.attempts = await window.zkAuthenticate();
      out.session = window.zkSession;
      out.serial = await window.zk.connectCard(reader);
      out.pin = await window.zkError(() => window.zk.verifyPin(pin));
      out.des = await window.zkDes();
      return out;
    }, { reader: PLAIN, pin: DEMO_PIN });
    for (const calls of [moved.refused, moved.refusedAfterSearch]) {
      for (const [name, result] of Object.entries(calls)) assert.equal(result, 'AgentNotAuthenticated', `${name}: ${JSON.stringify(moved)}`);
    }
    // The new exchange tries the stand-in on the old port first (the one on
    // the lowest was refused before); the bank refuses its RN2.
    assert.deepEqual(moved.attempts, [
      { port: oldPort, ok: false, error: "EncryptRN2 does not decipher under the bank's encryption key" },
      { port: agent.port, ok: true, error: '' }]);
    assert.equal(moved.serial, '9980012345678901');
    assert.equal(moved.pin, 'ok');
    assert.equal(moved.des.result, 'ok');

    const secrets = [first.session.sessionKey, first.session.sessionKeyHash, moved.session.sessionKey,
      moved.session.sessionKeyHash, first.des.plainHex, first.des.cipherHex, gone.des.plainHex, gone.des.cipherHex,
      moved.des.plainHex, moved.des.cipherHex, '00112233445566778899AABBCCDDEEFF'];
    assert.deepEqual(secretsAtStandIns(secrets), [], 'no PIN, session key, key hash or DES data reached a stand-in');
    assert.ok(standInTargets.some((t) => t.startsWith(`${oldPort} `) && t.includes('a2=VerifyRN1andGenerateRN2')),
      'the stand-in on the old port took part in the exchange');
  } finally {
    if (blocker) await new Promise((r) => blocker.close(r));
    await ctx.close();
  }
});
