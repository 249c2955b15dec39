// The bank's package as its customers meet it, in Chromium and Firefox ESR:
// the package (ZK_BANK_DEB, built by packaging/build-deb.sh --bank SETTINGS)
// installed into a throwaway root with dpkg --root; real users of this
// machine (useradd) with a fresh HOME, a Chromium profile and a Firefox ESR
// profile; the agent started as the installed autostart entry starts it, as
// that user. With no trust step of the test's own, both browsers load the
// demo bank over the agent, and sign-in, transfer and the PIN pad pass.
// Then: an identity near expiry is renewed at start, a second user's browser
// trusts neither the first user's agent nor lets a squatter of the port stand
// in for it, and remove-user leaves no CA of ours in any store.
// Needs root (users, the reader harness) and runs under the machine-wide lock
// (tests/browser/run.sh from scripts/test.sh).
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const S = require('./demo_support.js');
const E = require('./engines.js');
const F = require('./demo_flows.js');

const DEB = process.env.ZK_BANK_DEB;
// The bank server's half of the package's settings (a folder whose bank/ holds its keys).
const BANK_SERVER = process.env.ZK_BANK_SERVER;
const HOOKS_AGENT = path.join(process.env.ZK_HOOKS_BIN_DIR || path.join(S.REPO, 'build-hooks', 'bin'), 'ZynKolvarAgent');
const FOLDER = 'usr/lib/zynkolvar';
const AUTOSTART = 'etc/xdg/autostart/zynkolvar-agent.desktop';
const BANK_CONF = 'etc/zynkolvar/bank.conf';
const OUR_CA = 'ZynKolvar local agent CA';
const FIRST_PORT = 53247;
// User names of this test only; one left behind by a killed run is removed at the next start.
const USERS = ['zkcustomer1', 'zkcustomer2'];

const skip = !DEB ? 'ZK_BANK_DEB names no bank package (packaging/build-deb.sh --bank SETTINGS builds it)'
  : process.getuid() !== 0 ? 'needs root (users of the machine, the reader harness)' : false;

let root; // the test's folder: the installed root, the users' homes, the harness
let sysroot; // the package, installed
let site; // the demo bank
let x = null; // the X session of the agent's dialogs
const customers = {};

function dpkg(...args) {
  return spawnSync('dpkg', [`--root=${sysroot}`, '--force-depends', '--force-not-root', '--force-script-chrootless',
    '--log=/dev/null', ...args], { encoding: 'utf8', timeout: 120000 });
}

function installPackage() {
  for (const d of ['var/lib/dpkg/info', 'var/lib/dpkg/updates', 'var/lib/dpkg/triggers']) {
    fs.mkdirSync(path.join(sysroot, d), { recursive: true });
  }
  fs.writeFileSync(path.join(sysroot, 'var/lib/dpkg/status'), '');
  fs.writeFileSync(path.join(sysroot, 'var/lib/dpkg/available'), '');
  const r = dpkg('-i', DEB);
  assert.equal(r.status, 0, r.stderr);
  const conf = fs.statSync(path.join(sysroot, BANK_CONF));
  assert.equal(conf.mode & 0o777, 0o644, 'the bank settings are readable by every user');
}

/** The installed autostart entry's command line: [program inside the root, ...arguments]. */
function autostartCommand() {
  const entry = fs.readFileSync(path.join(sysroot, AUTOSTART), 'utf8');
  const exec = /^Exec=(.+)$/m.exec(entry);
  assert.ok(exec, `no Exec line in ${AUTOSTART}`);
  const [program, ...args] = exec[1].trim().split(/\s+/);
  assert.ok(program.startsWith(`/${FOLDER}/`), exec[1]);
  return [path.join(sysroot, program), ...args];
}

function sha256Hex(pemFile) {
  return new crypto.X509Certificate(fs.readFileSync(pemFile)).fingerprint256.replace(/:/g, '').toUpperCase();
}

/** Waits (up to 10 s) until no process of uid runs: a browser's helpers end a moment after it. */
async function processesEnded(uid) {
  const running = () => fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e)).some((pid) => {
    try {
      return new RegExp(`^Uid:\\s+${uid}\\s`, 'm').test(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    } catch {
      return false;
    }
  });
  for (let i = 0; i < 100 && running(); i++) await S.sleep(100);
}

/** A user of this machine, made for the test, with a fresh HOME under root. */
class Customer {
  constructor(name) {
    this.name = name;
    if (spawnSync('id', ['-u', name]).status === 0) execFileSync('userdel', [name]);
    this.home = path.join(root, 'home', name);
    execFileSync('useradd', ['--create-home', '--home-dir', this.home, '--user-group', '--shell', '/usr/sbin/nologin', name]);
    S.cleanups.push(async () => {
      await processesEnded(this.uid);
      execFileSync('userdel', [name]);
    });
    this.uid = Number(execFileSync('id', ['-u', name], { encoding: 'utf8' }));
    this.gid = Number(execFileSync('id', ['-g', name], { encoding: 'utf8' }));
    this.runtime = path.join(root, 'run', String(this.uid));
    fs.mkdirSync(this.runtime, { recursive: true, mode: 0o700 });
    fs.chownSync(this.runtime, this.uid, this.gid);
    this.agent = null;
    this.profiles = {};
  }

  /** The environment of this user's desktop session. */
  env(extra = {}) {
    return {
      HOME: this.home, USER: this.name, LOGNAME: this.name, SHELL: '/bin/sh', PATH: '/usr/local/bin:/usr/bin:/bin',
      LANG: 'C.UTF-8', TMPDIR: '/tmp', XDG_RUNTIME_DIR: this.runtime, ...(x ? x.env : {}), ...extra,
    };
  }

  asUser(program, args) {
    return ['setpriv', [`--reuid=${this.uid}`, `--regid=${this.gid}`, '--init-groups', '--', program, ...args]];
  }

  /** Runs program as this user; its stdout. */
  run(program, args, extraEnv = {}) {
    const [cmd, argv] = this.asUser(program, args);
    return execFileSync(cmd, argv, { env: this.env(extraEnv), cwd: this.home, encoding: 'utf8', timeout: 60000, stdio: 'pipe' });
  }

  /** The kit of the installed package, as this user. */
  kit(...args) {
    return this.run(path.join(sysroot, FOLDER, 'ZynKolvarDeploy'), args);
  }

  /**
   * A Chromium profile (the browser run once) and a Firefox ESR profile
   * (firefox-esr -CreateProfile), as the user's own browsers make them.
   */
  makeProfiles() {
    this.profiles.chromium = path.join(this.home, '.config', 'chromium');
    this.run(E.findBrowser('chromium'), ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      `--user-data-dir=${this.profiles.chromium}`, '--dump-dom', 'about:blank']);
    this.profiles.firefox = this.createFirefoxProfile('default');
  }

  /** A Firefox ESR profile made by firefox-esr -CreateProfile NAME, as this user; its folder. */
  createFirefoxProfile(name) {
    this.run(E.findBrowser('firefox'), ['--headless', '-CreateProfile', name], { MOZ_HEADLESS: '1' });
    const dir = S.readFirefoxProfiles(this.home)[name];
    assert.ok(dir && fs.existsSync(dir), `firefox-esr -CreateProfile ${name} made no profile`);
    return dir;
  }

  get identity() { return path.join(this.home, '.config', 'ZynKolvar', 'identity'); }

  get caFile() { return path.join(this.identity, 'ca.pem'); }

  /** The nickname the kit gives this user's current CA. */
  caNickname() { return `${OUR_CA} ${sha256Hex(this.caFile).slice(0, 16)}`; }

  /** The browsers' NSS stores of this user: Chromium's shared one and each Firefox profile's. */
  stores() {
    const firefox = Object.entries(S.readFirefoxProfiles(this.home)).map(([name, dir]) => [`firefox ${name}`, dir]);
    return Object.fromEntries([['chromium', path.join(this.home, '.pki', 'nssdb')], ...firefox]);
  }

  /** Nicknames of our CAs in one store (none when the store has no database). */
  oursIn(store) {
    if (!fs.existsSync(path.join(store, 'cert9.db'))) return [];
    return this.run('certutil', ['-L', '-d', `sql:${store}`]).split('\n')
      .map((l) => l.replace(/\s+[CcTtPpu,]*\s*$/, '').trim()).filter((n) => n.startsWith(OUR_CA));
  }

  /** { store: [nicknames of ours] } for both stores. */
  trusted() {
    return Object.fromEntries(Object.entries(this.stores()).map(([k, dir]) => [k, this.oursIn(dir)]));
  }

  /** Does NSS, on this user's store, verify peer's agent certificate for a TLS server? */
  nssAccepts(store, peer) {
    const copy = path.join(this.home, 'peer-cert.pem');
    fs.copyFileSync(path.join(peer.identity, 'agent-cert.pem'), copy);
    fs.chownSync(copy, this.uid, this.gid);
    const [cmd, argv] = this.asUser('vfychain', ['-d', `sql:${store}`, '-pp', '-u', '1', '-a', copy]);
    return spawnSync(cmd, argv, { env: this.env(), cwd: this.home, encoding: 'utf8', timeout: 30000 }).status === 0;
  }

  /** The agent as the autostart entry starts it, as this user; its port. */
  async startAgent(extraEnv = {}, program = null) {
    const [installed, ...args] = autostartCommand();
    const [cmd, argv] = this.asUser(program ?? installed, args);
    const { child, match } = await S.startWithLine(cmd, argv, /^ZynKolvarAgent listening on https:\/\/127\.0\.0\.1:(\d+)\/$/,
      `${this.name}'s agent`, { env: this.env(extraEnv), cwd: this.home });
    this.agent = child;
    return Number(match[1]);
  }

  async stopAgent() {
    if (this.agent) await S.stopProcess(this.agent);
    this.agent = null;
  }

  /** The agent's state file for the tray. */
  agentState() {
    const file = path.join(this.home, '.config', 'ZYN', 'agent-state.ini');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  }

  /** One of this user's browsers on its own profile, as this user. */
  async launch(engine, { headless = true } = {}) {
    const browser = await E.launch(engine, {
      profile: this.profiles[engine], home: this.home, headless, env: this.env(), runAs: { uid: this.uid, gid: this.gid },
    });
    S.cleanups.push(() => browser.close());
    return browser;
  }
}

/** A fresh page of browser at url: null when it loaded, else the navigation's error text. */
async function loadError(browser, url) {
  const ctx = await browser.newContext();
  try {
    return await (await ctx.newPage()).gotoError(url);
  } finally {
    await ctx.close();
  }
}

const echoUrl = (port) => `https://127.0.0.1:${port}/ZynKolvar?a0=${encodeURIComponent(site.url('index.html'))}&a1=get&a2=AtmEcho`;

/** The first user's stores trust exactly its current CA. */
function assertTrustsOnlyOwnCa(customer) {
  const want = customer.caNickname();
  for (const [store, names] of Object.entries(customer.trusted())) {
    assert.deepEqual(names.map((n) => n.toUpperCase()), [want.toUpperCase()], `${customer.name}'s ${store} store`);
  }
}

describe('the bank\'s package on a customer\'s desktop', { skip }, () => {
  before(async () => {
    root = S.makeTempRoot();
    sysroot = path.join(root, 'sysroot');
    fs.mkdirSync(path.join(root, 'home'), { mode: 0o755 });
    installPackage();
    assert.ok(BANK_SERVER && fs.existsSync(path.join(BANK_SERVER, 'bank')),
      'ZK_BANK_SERVER names no folder with the bank server\'s keys (ZynKolvarDeploy bank-settings --bank-keys)');
    S.startHarness(path.join(root, 'harness'), { [F.PLAIN]: 'demo', [F.KEYPAD]: 'demo' });
    x = await S.startXSession();
    const bank = await S.startBank(BANK_SERVER);
    site = new F.DemoSite(bank.port, bank.entry);
    for (const name of USERS) {
      customers[name] = new Customer(name);
      customers[name].makeProfiles();
    }
  });

  after(async () => {
    await S.stopAll();
  });

  const [first, second] = USERS;

  test('a new user logs in: the agent makes a private identity and every store of the user trusts its CA', async () => {
    const c = customers[first];
    assert.equal(fs.existsSync(c.identity), false);
    const port = await c.startAgent();
    assert.equal(port, FIRST_PORT);
    assert.match(c.agentState(), /State=running/);
    assert.match(c.agentState(), /IdentityRenewed=yes/);
    assert.equal(fs.statSync(c.identity).mode & 0o777, 0o700, 'the identity folder is private to the user');
    assertTrustsOnlyOwnCa(c);
  });

  /**
   * The PIN pad through the test build, put in the package's place and
   * started the same way: the release agent shows no key positions, the test
   * build reports them (ZK_TEST_KEY_REPORT). The package's agent afterwards.
   */
  async function withTestBuild(c, body) {
    const installed = path.join(sysroot, FOLDER, 'ZynKolvarAgent');
    const kept = path.join(root, 'ZynKolvarAgent.package');
    fs.copyFileSync(installed, kept);
    await c.stopAgent();
    fs.copyFileSync(HOOKS_AGENT, installed);
    const report = path.join(c.home, 'keys.txt');
    try {
      await c.startAgent({ ZK_TEST_KEY_REPORT: report });
      assert.match(c.agentState(), /IdentityRenewed=no/, 'a current identity is kept');
      await body(report);
    } finally {
      await c.stopAgent();
      fs.copyFileSync(kept, installed);
      await c.startAgent();
    }
  }

  for (const engine of E.enginesToRun()) {
    test(`${engine}: the demo bank over the package's agent with no certificate error; sign-in, transfer, PIN pad shown and cancelled, PIN pad typed (test build)`,
      async () => {
        const c = customers[first];
        if (!c.agent) await c.startAgent();
        // Windowed on the X session, so that the PIN pad can stand with it.
        const browser = await c.launch(engine, { headless: !x });
        try {
          assert.equal(await loadError(browser, echoUrl(FIRST_PORT)), null, `${engine} loads the agent's page`);
          assert.equal(await F.signInFlow(site, browser), FIRST_PORT);
          await F.transferFlow(site, browser);
          if (!x) return void console.log('# the PIN pad needs Xvfb, openbox and xdotool: not run');
          await F.pinPadCancelFlow(site, browser, { x, engine });
          if (!fs.existsSync(HOOKS_AGENT)) return void console.log('# the PIN pad is typed through the test build (build-hooks): not run');
          await withTestBuild(c, (report) => F.pinPadFlow(site, browser, { x, report, engine }));
        } finally {
          await browser.close();
        }
      });
  }

  test('a Firefox profile made after the first start trusts the CA from the next start on', async () => {
    const c = customers[first];
    const later = c.createFirefoxProfile('later');
    assert.deepEqual(c.oursIn(later), []);
    await c.stopAgent();
    await c.startAgent();
    assert.match(c.agentState(), /IdentityRenewed=no/);
    assertTrustsOnlyOwnCa(c);
  });

  test('an identity near expiry is replaced at start; the old CA leaves the stores, the new one works', async () => {
    const c = customers[first];
    await c.stopAgent();
    // An identity of 10 days, trusted as a start before would have left it.
    fs.rmSync(c.identity, { recursive: true, force: true });
    c.kit('identity', c.identity, '--days', '10');
    c.kit('trust', '--ca', c.caFile);
    const old = c.caNickname();
    assertTrustsOnlyOwnCa(c);

    const port = await c.startAgent();
    assert.match(c.agentState(), /IdentityRenewed=yes/);
    const renewed = c.caNickname();
    assert.notEqual(renewed, old, 'the CA was replaced');
    const notAfter = new Date(new crypto.X509Certificate(fs.readFileSync(path.join(c.identity, 'agent-cert.pem'))).validTo);
    assert.ok(notAfter - Date.now() > 30 * 86400000, `the new certificate runs past 30 days (${notAfter})`);
    assertTrustsOnlyOwnCa(c);
    for (const engine of E.enginesToRun()) {
      const browser = await c.launch(engine);
      try {
        assert.equal(await F.signInFlow(site, browser), port, engine);
      } finally {
        await browser.close();
      }
    }
  });

  test('a second user: a CA of its own, no trust in the first user\'s agent, and a squatter on the port is refused',
    async () => {
      const one = customers[first];
      const two = customers[second];
      if (!one.agent) await one.startAgent();
      const portTwo = await two.startAgent();
      assert.notEqual(portTwo, FIRST_PORT, 'the first user\'s agent holds the first port');
      assert.notEqual(sha256Hex(two.caFile), sha256Hex(one.caFile), 'each user has a CA of their own');
      assertTrustsOnlyOwnCa(two);
      assertTrustsOnlyOwnCa(one);
      // NSS itself, on each store: a user's agent certificate verifies
      // for a TLS server in that user's own stores and in no store of the other.
      for (const [owner, other] of [[one, two], [two, one]]) {
        for (const store of Object.values(owner.stores())) assert.ok(owner.nssAccepts(store, owner), `${owner.name}: own ${store}`);
        for (const store of Object.values(other.stores())) {
          assert.equal(other.nssAccepts(store, owner), false, `${other.name}'s ${store} trusts ${owner.name}'s agent`);
        }
      }

      // The second user's browsers: the first user's agent is no page of theirs.
      const browsersTwo = {};
      for (const engine of E.enginesToRun()) {
        browsersTwo[engine] = await two.launch(engine);
        const error = await loadError(browsersTwo[engine], echoUrl(FIRST_PORT));
        assert.notEqual(error, null, `${engine} of the second user loaded the first user's agent`);
        console.log(`# ${engine} of ${second} at ${first}'s agent: ${error.split('\n')[0]}`);
        // Its own agent it reaches (the card stays with the first user's session).
        assert.equal(await loadError(browsersTwo[engine], echoUrl(portTwo)), null, `${engine}: the second user's own agent`);
      }
      for (const b of Object.values(browsersTwo)) await b.close();

      // A process of the second user takes the first port before the first
      // user's agent starts, presenting the second user's own certificate.
      await one.stopAgent();
      await two.stopAgent();
      const [cmd, argv] = two.asUser('openssl', ['s_server', '-accept', `127.0.0.1:${FIRST_PORT}`, '-naccept', '100',
        '-cert', path.join(two.identity, 'agent-cert.pem'), '-key', path.join(two.identity, 'agent-key.pem'), '-www']);
      await S.startWithLine(cmd, argv, /^ACCEPT$/, 'the squatter', { env: two.env(), cwd: two.home });
      const portOne = await one.startAgent();
      assert.notEqual(portOne, FIRST_PORT);
      for (const engine of E.enginesToRun()) {
        const browser = await one.launch(engine);
        try {
          const error = await loadError(browser, echoUrl(FIRST_PORT));
          assert.ok(error && E.isCertificateError(engine, error), `${engine} met the squatter without a certificate error: ${error}`);
          console.log(`# ${engine} of ${first} at ${second}'s squatter: ${error.split('\n')[0]}`);
          // The bank's page passes over the squatter to the user's own agent.
          assert.equal(await F.signInFlow(site, browser), portOne, engine);
        } finally {
          await browser.close();
        }
      }
    });

  test('remove-user leaves no CA of ours in any store, and no identity', async () => {
    for (const name of USERS) {
      const c = customers[name];
      await c.stopAgent();
      c.kit('remove-user');
      const left = Object.entries(c.trusted()).filter(([, names]) => names.length);
      assert.deepEqual(left, [], name);
      assert.equal(fs.existsSync(c.identity), false, `${name}'s identity`);
      assert.equal(c.agentState(), '', `${name}'s agent state file`);
    }
  });
});
