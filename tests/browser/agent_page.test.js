// A bank-style page in headless Chromium talks to the real ZynKolvarAgent over
// HTTPS. Chromium trusts the agent through the deployment's own CA, placed in
// the NSS database of a private HOME by `ZynKolvarDeploy trust`; no
// certificate check is switched off.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { spawn, execFileSync } = require('node:child_process');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

// The agent's folder, the demo host and Chromium's flags, shared with the demo bank's tests.
const { BIN_DIR, DEMO_HOST, CHROMIUM_ARGS, findChromium } = require('./demo_support.js');
const OTHER_HOST = 'other.localhost';
const AGENT_START_MS = 20000;
const CALL_TIMEOUT_MS = 15000;
const ORIGIN_REFUSED = '4355';

// Everything started is stopped in after(), in reverse order, even when a
// step in between failed.
const cleanups = [];
let agent = null;
let tempRoot = null;

function killAgentNow() {
  if (agent && agent.exitCode === null && agent.signalCode === null) agent.kill('SIGKILL');
}
process.on('exit', () => {
  killAgentNow();
  if (tempRoot) fs.rmSync(tempRoot, { recursive: true, force: true });
});
for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(1));

function startAgent(config) {
  const binary = path.join(BIN_DIR, 'ZynKolvarAgent');
  agent = spawn(binary, ['--config', config], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  agent.stderr.on('data', (d) => { stderr += d; });
  cleanups.push(() => stopProcess(agent));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`agent did not listen within ${AGENT_START_MS} ms: ${stderr}`)),
      AGENT_START_MS);
    agent.on('error', (e) => { clearTimeout(timer); reject(e); });
    agent.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`agent ended (code ${code}, signal ${signal}) before listening: ${stderr}`));
    });
    readline.createInterface({ input: agent.stdout }).on('line', (line) => {
      const m = /^ZynKolvarAgent listening on https:\/\/127\.0\.0\.1:(\d+)\/$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
  });
}

function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const hard = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.once('exit', () => { clearTimeout(hard); resolve(); });
    child.kill('SIGTERM');
  });
}

// A private HOME whose browsers trust the deployment's CA the way the agent
// makes them trust it at its start: `ZynKolvarDeploy trust` (which creates
// ~/.pki/nssdb); with `untrust` after it, the same HOME with that trust taken
// away again.
function makeHome(home, caFile, { untrust = false } = {}) {
  fs.mkdirSync(home, { recursive: true, mode: 0o700 });
  const deploy = path.join(BIN_DIR, 'ZynKolvarDeploy');
  const env = { PATH: process.env.PATH, HOME: home };
  execFileSync(deploy, ['trust', '--ca', caFile], { env, stdio: 'pipe' });
  if (untrust) execFileSync(deploy, ['untrust'], { env, stdio: 'pipe' });
  const listing = execFileSync('certutil', ['-L', '-d', `sql:${path.join(home, '.pki', 'nssdb')}`], { encoding: 'utf8' });
  assert.equal(/ZynKolvar local agent CA [0-9a-f]{16} +C,,/.test(listing), !untrust, listing);
}

const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>ZynKolvar browser check</title></head>
<body><pre id="out"></pre>
<script>
// Calls the agent the way a bank page does (a0 is the page's own address,
// as it stands, not percent-encoded) and reports status and body.
async function callAgent(agentPort, mode, command) {
  const query = 'a0=' + location.href + '&a1=' + mode + '&a2=' + command;
  try {
    const r = await fetch('https://127.0.0.1:' + agentPort + '/ZynKolvar?' + query, { cache: 'no-store' });
    return { status: r.status, body: await r.text() };
  } catch (e) {
    return { error: String(e) };
  }
}
</script></body></html>`;

function startPageServer() {
  const server = http.createServer((req, res) => {
    if (req.method === 'GET' && (req.url === '/' || req.url.startsWith('/?'))) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(PAGE);
    } else {
      res.writeHead(404).end();
    }
  });
  cleanups.push(() => new Promise((resolve) => { server.closeAllConnections(); server.close(() => resolve()); }));
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

async function launchBrowser(home, extraArgs = []) {
  const browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
    env: { ...process.env, HOME: home },
    timeout: 30000,
  });
  cleanups.push(() => browser.close());
  return browser;
}

// Opens the page at `origin` in a fresh context and runs the calls in it;
// the page's console lines go to `consoleLines` when given.
async function callsFrom(browser, origin, calls, consoleLines = null) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    if (consoleLines) page.on('console', (m) => consoleLines.push(m.text()));
    await page.goto(`${origin}/`);
    assert.equal(new URL(page.url()).origin, origin);
    const results = [];
    for (const [mode, command] of calls) {
      results.push(await page.evaluate(
        ([port, m, c]) => callAgent(port, m, c), [agentPort, mode, command], { timeout: CALL_TIMEOUT_MS }));
    }
    return results;
  } finally {
    await context.close();
  }
}

let agentPort = 0;
let pagePort = 0;
let pageOrigin = '';
let otherOrigin = '';
let trustingBrowser = null;
let deployDir = '';
let trustingHome = '';

before(async () => {
  tempRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'zk-browser-'));
  fs.chmodSync(tempRoot, 0o700);
  cleanups.push(() => fs.rmSync(tempRoot, { recursive: true, force: true }));
  // Playwright's browser profiles go in here too, so nothing is left behind.
  process.env.TMPDIR = path.join(tempRoot, 'tmp');
  fs.mkdirSync(process.env.TMPDIR);

  deployDir = path.join(tempRoot, 'deploy');
  execFileSync(path.join(BIN_DIR, 'ZynKolvarDeploy'), ['init', deployDir], { stdio: 'pipe' });
  agentPort = await startAgent(path.join(deployDir, 'agent.conf'));

  pagePort = await startPageServer();
  pageOrigin = `http://${DEMO_HOST}:${pagePort}`;
  otherOrigin = `http://${OTHER_HOST}:${pagePort}`;

  trustingHome = path.join(tempRoot, 'home');
  makeHome(trustingHome, path.join(deployDir, 'tls', 'ca.pem'));
  trustingBrowser = await launchBrowser(trustingHome);
});

after(async () => {
  while (cleanups.length) {
    const step = cleanups.pop();
    try {
      await step();
    } catch (e) {
      console.error('cleanup step failed:', e);
    }
  }
});

test('a page under the demo suffix reads getters and commands from the agent', async () => {
  const [echo, version, lastError] = await callsFrom(trustingBrowser, pageOrigin,
    [['get', 'AtmEcho'], ['get', 'GetAPIVersion'], ['mth', 'GetLastError']]);
  // No error also means: no Local Network Access prompt held the call back.
  assert.equal(echo.error, undefined, `AtmEcho failed: ${echo.error}`);
  assert.equal(echo.status, 200);
  assert.match(echo.body, /^ZYNKolvar497034827;;[0-9A-F]{32}$/);
  assert.deepEqual(version, { status: 200, body: '1.0.0.9' });
  assert.deepEqual(lastError, { status: 200, body: '0' });
});

test('a page from another origin is refused commands but reads the open getters', async () => {
  for (const origin of [otherOrigin, otherOrigin.replace(OTHER_HOST, '127.0.0.1')]) {
    const [command, version, echo] = await callsFrom(trustingBrowser, origin,
      [['mth', 'GetLastError'], ['get', 'GetAPIVersion'], ['get', 'AtmEcho']]);
    assert.deepEqual(command, { status: 200, body: ORIGIN_REFUSED }, origin);
    assert.deepEqual(version, { status: 200, body: '1.0.0.9' }, origin);
    assert.match(echo.body ?? '', /^ZYNKolvar497034827;;[0-9A-F]{32}$/, origin);
  }
});

test('after untrust Chromium refuses the agent certificate', async () => {
  const home = path.join(tempRoot, 'home-untrusting');
  makeHome(home, path.join(deployDir, 'tls', 'ca.pem'), { untrust: true });
  const browser = await launchBrowser(home);
  try {
    const lines = [];
    const [echo] = await callsFrom(browser, pageOrigin, [['get', 'AtmEcho']], lines);
    assert.ok(echo.error, `an untrusted agent answered: ${JSON.stringify(echo)}`);
    assert.ok(lines.some((l) => l.includes('ERR_CERT_AUTHORITY_INVALID')), lines.join('\n'));
  } finally {
    await browser.close();
  }
});

// ZynKolvarDeploy trust asks for no restart of the Chromium family: a
// Chromium that runs while the CA is added trusts the agent at once.
test('a Chromium that is running when trust adds the CA trusts the agent without a restart', async () => {
  const home = path.join(tempRoot, 'home-running');
  const db = path.join(home, '.pki', 'nssdb');
  fs.mkdirSync(db, { recursive: true, mode: 0o700 });
  execFileSync('certutil', ['-N', '-d', `sql:${db}`, '--empty-password']);
  const browser = await launchBrowser(home);
  try {
    const lines = [];
    const [before] = await callsFrom(browser, pageOrigin, [['get', 'AtmEcho']], lines);
    assert.ok(before.error && lines.some((l) => l.includes('ERR_CERT_AUTHORITY_INVALID')), lines.join('\n'));
    const out = execFileSync(path.join(BIN_DIR, 'ZynKolvarDeploy'), ['trust', '--ca', path.join(deployDir, 'tls', 'ca.pem')],
      { env: { PATH: process.env.PATH, HOME: home }, encoding: 'utf8' });
    assert.match(out, /restart browsers: no\n$/);
    const [after] = await callsFrom(browser, pageOrigin, [['get', 'AtmEcho']]);
    assert.equal(after.status, 200, JSON.stringify(after));
  } finally {
    await browser.close();
  }
});

// The first test shows that a loopback page reaches the agent unprompted;
// this one shows that Local Network Access is in force in this Chromium, so
// that result means something: the same page, seen as a public site, is held
// back (a headless browser denies the permission prompt at once).
test('Local Network Access holds back the same page when it counts as public', async () => {
  const browser = await launchBrowser(trustingHome, [`--ip-address-space-overrides=127.0.0.1:${pagePort}=public`]);
  try {
    const lines = [];
    const [echo] = await callsFrom(browser, pageOrigin, [['get', 'AtmEcho']], lines);
    assert.ok(echo.error, `a public page reached the agent: ${JSON.stringify(echo)}`);
    assert.ok(lines.some((l) => /loopback/.test(l) && /address space/.test(l)), lines.join('\n'));
  } finally {
    await browser.close();
  }
});
