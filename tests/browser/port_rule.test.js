// The page client sends a PIN only to the agent the bank server accepted, in
// Chromium against the real agent and a virtual card: a stand-in that
// answers AtmEcho like the agent holds the lowest port (and a certificate
// the browser trusts), the real agent takes the next one. The page's PIN
// never reaches the stand-in, a PIN before the key exchange is refused, and
// after the agent went away the PIN waits for a new exchange.
// Needs root for the reader harness; run under the machine-wide lock.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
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
const standInTargets = [];

/** Answers AtmEcho as the agent does and 0 or plausible hex to everything else. */
function startStandIn(tlsDir) {
  const server = https.createServer({
    key: fs.readFileSync(path.join(tlsDir, 'agent-key.pem')),
    cert: fs.readFileSync(path.join(tlsDir, 'agent-cert.pem')),
  }, (req, res) => {
    standInTargets.push(decodeURIComponent(req.url));
    const command = /[?&]a2=([A-Za-z0-9]+)/.exec(req.url)?.[1] ?? '';
    const body = command === 'AtmEcho' ? 'ZYNKolvar497034827;;0123456789ABCDEF0123456789ABCDEF'
      : /^GetEncrypt/.test(command) ? 'AB'.repeat(128) : command === 'GetSessionKeyHash' ? 'CD'.repeat(20) : '0';
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', (e) => reject(new Error(`port ${LOWEST_PORT} must be free for the stand-in: ${e.message}`)));
    server.listen(LOWEST_PORT, '127.0.0.1', () => resolve(server));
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
  window.zkAuthenticate = async () => {
    const post = async (p, body = {}) => (await fetch(p, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body), credentials: 'same-origin',
    })).json();
    const attempts = [];
    for (let i = 0; i < 3 && window.zk.authenticatedPort === null; i++) {
      const answer = await window.zk.exchangeKey(await post('/api/key/start'));
      const done = await post('/api/key/finish', answer);
      attempts.push({ port: window.zk.port, ok: done.ok, error: done.error ?? '' });
      if (done.ok) window.zk.acceptSession();
      else window.zk.rejectSession();
    }
    return attempts;
  };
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
