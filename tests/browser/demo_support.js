// What the demo-bank browser tests start and stop: a deployment, the reader
// harness with virtual cards, the real agent, the demo bank server, and
// Chromium and Firefox ESR trusting the deployment's CA (engines.js drives
// both through one page interface). Everything started is stopped by
// stopAll(), in reverse order, even when a step in between failed.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const https = require('node:https');
const crypto = require('node:crypto');
const { spawn, execFileSync } = require('node:child_process');
const readline = require('node:readline');
const engines = require('./engines.js');

const REPO = path.resolve(__dirname, '..', '..');
const BIN_DIR = process.env.ZK_BIN_DIR || path.join(REPO, 'build', 'bin');
const DEMO_SUFFIX = '.zyn-demo.localhost';
/** A host name below the demo suffix that no one else can guess: a random label, as the demo bank draws one. */
function randomDemoHost() {
  const alphabet = 'abcdefghijklmnopqrstuvwxyz234567';
  return [...crypto.randomBytes(16)].map((b) => alphabet[b & 31]).join('') + DEMO_SUFFIX;
}
// The demo bank's host name in this test run (the bank serves no other).
const DEMO_HOST = randomDemoHost();
const { CHROMIUM_ARGS } = engines;

const cleanups = [];
const children = [];
let tempRoot = null;

process.on('exit', () => {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(1));

const findChromium = () => engines.findBrowser('chromium');

function makeTempRoot() {
  tempRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'zk-demo-'));
  fs.chmodSync(tempRoot, 0o755); // the harness's card processes read profiles from here
  cleanups.push(() => fs.rmSync(tempRoot, { recursive: true, force: true }));
  process.env.TMPDIR = path.join(tempRoot, 'tmp');
  fs.mkdirSync(process.env.TMPDIR);
  return tempRoot;
}

function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const hard = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.once('exit', () => { clearTimeout(hard); resolve(); });
    child.kill('SIGTERM');
  });
}

/** Starts a program and resolves with the first stdout match of pattern. */
function startWithLine(command, args, pattern, what, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  children.push(child);
  cleanups.push(() => stopProcess(child));
  child.output = readline.createInterface({ input: child.stdout });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; if (stderr.length > 20000) stderr = stderr.slice(-10000); });
  child.stderrText = () => stderr;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start within 20 s: ${stderr}`)), 20000);
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (code ${code}, signal ${signal}) before it was ready: ${stderr}`));
    });
    child.output.on('line', (line) => {
      const m = pattern.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve({ child, match: m });
      }
    });
  });
}

function makeDeployment(dir) {
  execFileSync(path.join(BIN_DIR, 'ZynKolvarDeploy'), ['init', dir], { stdio: 'pipe' });
  return { dir, conf: path.join(dir, 'agent.conf'), ca: path.join(dir, 'tls', 'ca.pem') };
}

/** The reader harness (needs root); cards: { READER: PROFILE }. */
function startHarness(stateDir, cards) {
  const harness = path.join(REPO, 'scripts', 'reader-harness.sh');
  const args = ['start', stateDir, '--owner', String(process.pid), '--wait', process.env.ZK_HARNESS_WAIT || '600',
    '--card', path.join(BIN_DIR, 'ZynVirtualCard')];
  for (const [reader, profile] of Object.entries(cards)) args.push('--profile', `${reader}=${profile}`);
  execFileSync(harness, args, { stdio: 'pipe', timeout: 700000 });
  cleanups.push(() => execFileSync(harness, ['stop', stateDir], { stdio: 'pipe' }));
  return {
    pull: (reader) => execFileSync(harness, ['pull', stateDir, reader], { stdio: 'pipe' }),
    insert: (reader) => execFileSync(harness, ['insert', stateDir, reader], { stdio: 'pipe' }),
    /** A fresh card of profile in reader; sets: { 'pin.tries_left': '0', ... } over the profile. */
    swap: (reader, profile, sets = {}) => execFileSync(harness,
      ['swap', stateDir, reader, profile, ...Object.entries(sets).flatMap(([k, v]) => ['--set', `${k}=${v}`])], { stdio: 'pipe' }),
    apduLog: (reader) => {
      for (const line of fs.readFileSync(path.join(stateDir, 'readers.tsv'), 'utf8').split('\n')) {
        const [name, port] = line.split('\t');
        if (name === reader) return fs.readFileSync(path.join(stateDir, 'cards', port, 'apdu.log'), 'utf8');
      }
      return '';
    },
  };
}

async function startAgent(conf, env = {}, binary = path.join(BIN_DIR, 'ZynKolvarAgent')) {
  const { child, match } = await startWithLine(binary, ['--config', conf],
    /^ZynKolvarAgent listening on https:\/\/127\.0\.0\.1:(\d+)\/$/, 'agent', { env: { ...process.env, ...env } });
  return { child, port: Number(match[1]) };
}

const ENTRY_LINK = /^ {2}(http:\/\/([a-z0-9-]+\.zyn-demo\.localhost):(\d+)\/enter\?token=[\w-]+)$/;

/**
 * The demo bank, under this run's DEMO_HOST. entry() resolves with an
 * unused link with a one-time token (the bank's API answers only a browser
 * that has opened one): the one it printed at start, then one more for each
 * line sent to its input, as the customer presses Enter.
 */
async function startBank(deployDir) {
  const { child, match } = await startWithLine('/usr/bin/python3',
    [path.join(REPO, 'demo', 'bank_server.py'), '--deployment', deployDir, '--port', '0', '--quiet', '--host-name', DEMO_HOST],
    ENTRY_LINK, 'demo bank', { stdio: ['pipe', 'pipe', 'pipe'] });
  if (match[2] !== DEMO_HOST) throw new Error(`the demo bank serves under ${match[2]}, not ${DEMO_HOST}`);
  const links = [match[1]];
  const waiting = [];
  child.output.on('line', (line) => {
    const m = ENTRY_LINK.exec(line);
    if (!m) return;
    const next = waiting.shift();
    if (next) next(m[1]);
    else links.push(m[1]);
  });
  const entry = () => {
    if (links.length) return Promise.resolve(links.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the demo bank printed no new link: ${child.stderrText()}`)), 10000);
      waiting.push((link) => { clearTimeout(timer); resolve(link); });
      child.stdin.write('\n');
    });
  };
  return { child, port: Number(match[3]), host: match[2], entry };
}

/**
 * A server of someone else on this machine: it serves the demo's pages (as
 * a copy of the demo would) under whatever host name the browser asks for,
 * answers every /api/ request as a bank without a key, and records each
 * request's Host and Cookie headers.
 */
function startOtherSite() {
  const site = path.join(REPO, 'demo', 'site');
  const client = path.join(REPO, 'clients', 'js');
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css' };
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ host: req.headers.host ?? '', url: req.url, cookie: req.headers.cookie ?? '' });
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith('/api/')) {
      res.writeHead(403, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ ok: false, needsKey: true, error: 'not this bank' }));
      return;
    }
    const [base, rel] = url.pathname.startsWith('/js/') ? [client, url.pathname.slice(4)]
      : [site, url.pathname === '/' ? 'index.html' : url.pathname.slice(1)];
    const file = path.resolve(base, rel);
    if (!file.startsWith(base + path.sep) || !fs.existsSync(file) || !types[path.extname(file)]) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      cleanups.push(() => new Promise((r) => server.close(r)));
      resolve({ port: server.address().port, requests });
    });
  });
}

/** The Firefox profiles that HOME home's profiles.ini files name: { name: folder }. */
function readFirefoxProfiles(home) {
  const profiles = {};
  for (const dir of [path.join(home, '.config', 'mozilla', 'firefox'), path.join(home, '.mozilla', 'firefox')]) {
    const ini = path.join(dir, 'profiles.ini');
    if (!fs.existsSync(ini)) continue;
    for (const section of fs.readFileSync(ini, 'utf8').split(/^\[/m)) {
      const name = /^Name=(.+)$/m.exec(section)?.[1]?.trim();
      const where = /^Path=(.+)$/m.exec(section)?.[1]?.trim();
      if (name && where) profiles[name] = path.resolve(dir, where);
    }
  }
  return profiles;
}

/** Firefox profiles made by firefox-esr -CreateProfile for HOME home: { name: folder }. */
function createFirefoxProfiles(home, names) {
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), MOZ_HEADLESS: '1' };
  for (const name of names) execFileSync(engines.findBrowser('firefox'), ['--headless', '-CreateProfile', name], { env, stdio: 'pipe' });
  const profiles = readFirefoxProfiles(home);
  for (const name of names) if (!profiles[name]) throw new Error(`firefox-esr -CreateProfile ${name} made no profile`);
  return profiles;
}

/**
 * A HOME whose browsers trust caFile (none when null), as the kit's trust
 * command leaves it (ZynKolvarDeploy trust: Chromium's shared store
 * HOME/.pki/nssdb and every Firefox profile). Two Firefox profiles, since a
 * running Firefox holds its own: firefox (headless) and firefoxWindowed.
 */
function makeTrustingHome(home, caFile) {
  fs.mkdirSync(home, { recursive: true, mode: 0o700 });
  const profiles = createFirefoxProfiles(home, ['headless', 'windowed']);
  if (caFile) {
    execFileSync(path.join(BIN_DIR, 'ZynKolvarDeploy'), ['trust', '--ca', caFile],
      { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') }, stdio: 'pipe' });
  }
  return { home, chromium: null, firefox: profiles.headless, firefoxWindowed: profiles.windowed };
}

/**
 * Starts engine ('chromium' or 'firefox') for the HOME that makeTrustingHome
 * made; stopped by stopAll(). extra: headless, env, profile (another one of
 * that HOME's profiles).
 */
async function launchBrowser(engine, trusting, extra = {}) {
  const profile = extra.profile ?? trusting[engine];
  const browser = await engines.launch(engine, {
    profile, home: trusting.home, headless: extra.headless ?? true, env: extra.env ?? {}, runAs: extra.runAs ?? null,
  });
  cleanups.push(() => browser.close());
  return browser;
}

function which(tool) {
  return (process.env.PATH || '').split(path.delimiter).some((d) => {
    try {
      fs.accessSync(path.join(d, tool), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A real X session for the agent's dialogs: Xvfb with openbox (windows take
 * focus as on a desktop), driven with xdotool. null when a tool is missing.
 */
async function startXSession() {
  if (!['Xvfb', 'openbox', 'xdotool', 'xprop'].every(which)) return null;
  let n = 91;
  while (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) n++;
  const display = `:${n}`;
  const xvfb = spawn('Xvfb', [display, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  children.push(xvfb);
  cleanups.push(() => stopProcess(xvfb));
  for (let i = 0; i < 200 && !fs.existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(50);
  const env = { ...process.env, DISPLAY: display };
  let pointer = null;
  const wm = spawn('openbox', [], { stdio: 'ignore', env });
  children.push(wm);
  cleanups.push(() => stopProcess(wm));
  await sleep(500);
  const xdotool = (...args) => {
    try {
      return execFileSync('xdotool', args, { env, encoding: 'utf8', timeout: 60000 });
    } catch (e) {
      return e.stdout || '';
    }
  };
  const xprop = (...args) => {
    try {
      return execFileSync('xprop', args, { env, encoding: 'utf8', timeout: 10000 });
    } catch {
      return '';
    }
  };
  const windows = (name) => xdotool('search', '--onlyvisible', '--name', name).split(/\s+/).filter(Boolean);
  return {
    display,
    env: { DISPLAY: display, QT_QPA_PLATFORM: 'xcb' },
    async waitWindow(name, timeoutMs = 20000) {
      const deadline = Date.now() + timeoutMs;
      while (Date.now() < deadline) {
        const [wid] = windows(name);
        if (wid) {
          xdotool('windowactivate', '--sync', wid);
          await sleep(200);
          return wid;
        }
        await sleep(100);
      }
      throw new Error(`no window named ${name} appeared`);
    },
    key(wid, ...keys) {
      xdotool('windowactivate', '--sync', wid);
      xdotool('key', '--clearmodifiers', ...keys);
    },
    type(wid, text) {
      xdotool('windowactivate', '--sync', wid);
      xdotool('type', '--delay', '2', text);
    },
    click(x, y) {
      // mousemove --sync waits for a motion that never comes when the
      // pointer is already there (the same key twice): then only click.
      const here = pointer && pointer[0] === x && pointer[1] === y;
      xdotool(...(here ? [] : ['mousemove', '--sync', String(x), String(y)]), 'click', '1');
      pointer = [x, y];
    },
    /** The active window (as the window manager says), or null. */
    activeWindow() {
      const m = xprop('-root', '_NET_ACTIVE_WINDOW').match(/# (0x[0-9a-f]+)/);
      return m ? Number(m[1]) : null;
    },
    /** The window that wid is transient for, or null. */
    transientFor(wid) {
      const m = wid ? xprop('-id', String(wid), 'WM_TRANSIENT_FOR').match(/# (0x[0-9a-f]+)/) : null;
      return m ? Number(m[1]) : null;
    },
    /** The executable name of the process that owns wid (_NET_WM_PID), or ''. */
    processOf(wid) {
      const m = xprop('-id', String(wid), '_NET_WM_PID').match(/= (\d+)/);
      try {
        return m ? path.basename(fs.readlinkSync(`/proc/${m[1]}/exe`)) : '';
      } catch {
        return '';
      }
    },
    screenshot(file, wid = 'root') {
      execFileSync('import', ['-window', String(wid), file], { env, stdio: 'ignore' });
    },
  };
}

/** One command straight to the agent (to ask whether it knows a command). */
function agentCall(port, caFile, mode, command, args = []) {
  const a0 = `http://${DEMO_HOST}/probe`;
  const query = [`a0=${a0}`, `a1=${mode}`, `a2=${command}`, ...args.map((v, i) => `a${i + 3}=${encodeURIComponent(v)}`)]
    .join('&');
  return new Promise((resolve, reject) => {
    const req = https.get({
      host: '127.0.0.1', port, path: `/ZynKolvar?${query}`, ca: fs.readFileSync(caFile), servername: 'localhost',
      agent: false, // one request per connection, as the agent serves them
      headers: { 'User-Agent': 'zk-probe', Origin: `http://${DEMO_HOST}` }, timeout: 15000,
    }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(body));
    });
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('agent probe timed out')));
  });
}

async function stopAll() {
  while (cleanups.length) {
    const step = cleanups.pop();
    try {
      await step();
    } catch (e) {
      console.error('cleanup step failed:', e.message);
    }
  }
}

module.exports = {
  REPO, BIN_DIR, DEMO_HOST, DEMO_SUFFIX, randomDemoHost, CHROMIUM_ARGS, findChromium, makeTempRoot, makeDeployment, startHarness, startAgent,
  startBank, startOtherSite, makeTrustingHome,
  readFirefoxProfiles, launchBrowser, agentCall, startXSession, startWithLine, stopProcess, stopAll, cleanups, sleep, which,
};
