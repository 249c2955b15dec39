// The demo bank in Chromium (headless; windowed on Xvfb for the PIN pad)
// against the real agent and virtual
// cards: each page drives the agent through the page client and the demo
// bank server checks what came back (session key, DES, TAC). Needs root for
// the reader harness; run under the machine-wide lock (scripts/test.sh does).
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const fs = require('node:fs');
const S = require('./demo_support.js');

const PLAIN = 'Generic Smart Card Reader 00 00';
const KEYPAD = 'ACS ACR83U 00 00';
const DEMO_PIN = '123456';
const STEP_TIMEOUT_MS = 60000;

let agent;
let bankPort;
let bankEntry; // the link with the demo bank's key of this run
let deployment;
let browser;
let harness;
let x = null; // the X session of the agent's dialogs
let root;
const known = {};
const CAPTION = '交易確認 Confirm the transaction'; // the re-insert dialog's caption (demo/site/transactions.js)

before(async () => {
  root = S.makeTempRoot();
  deployment = S.makeDeployment(path.join(root, 'deploy'));
  harness = S.startHarness(path.join(root, 'harness'), { [PLAIN]: 'demo', [KEYPAD]: 'demo' });
  x = await S.startXSession();
  agent = await S.startAgent(deployment.conf, x ? x.env : {});
  ({ port: bankPort, entry: bankEntry } = await S.startBank(deployment.dir));
  const home = path.join(root, 'home');
  S.makeTrustingHome(home, deployment.ca);
  browser = await S.launchBrowser(home);
  // Which command families this agent has (an unknown command gets an empty answer).
  for (const command of ['AccountTransferEx3', 'WriteRecordWithSNUMTACProc', 'BHOCommon', 'FileTransfer']) {
    try {
      known[command] = (await S.agentCall(agent.port, deployment.ca, 'mth', command)) !== '';
    } catch (e) {
      throw new Error(`asking the agent for ${command}: ${e.message} (agent exit ${agent.child.exitCode}/${agent.child.signalCode}): ${agent.child.stderrText()}`);
    }
  }
});

after(async () => {
  await S.stopAll();
});

/** With ZK_SCREENSHOT_DIR set, a full-page screenshot goes there (docs/images/ holds the README's). */
async function screenshot(page, name) {
  const dir = process.env.ZK_SCREENSHOT_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage: true });
}

/**
 * Opens a demo page in a fresh context (a fresh bank session), on the bank's
 * host through the link with its key, as the customer does.
 */
async function openPage(file, context = null, host = S.DEMO_HOST, { enter = host === S.DEMO_HOST } = {}) {
  const ctx = context ?? (await browser.newContext());
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (enter) await page.goto(bankEntry);
  await page.goto(`http://${host}:${bankPort}/${file}`);
  page.errors = errors;
  return { ctx, page };
}

/** Clicks a button and waits until the page's status says done or failed. */
async function run(page, button) {
  await page.click(button);
  await page.waitForSelector('#status[data-state=ok], #status[data-state=error]', { timeout: STEP_TIMEOUT_MS });
  const status = await page.textContent('#status');
  const rows = await page.$$eval('#steps tbody tr', (trs) => trs.map((tr) => ({
    step: tr.dataset.step, state: tr.dataset.state, verified: tr.dataset.verified === 'true', error: tr.dataset.error,
    agent: tr.children[1].textContent, bank: tr.children[2].textContent,
  })));
  return { ok: (await page.getAttribute('#status', 'data-state')) === 'ok', status, rows };
}

function row(result, prefix) {
  const r = result.rows.find((x) => x.step.startsWith(prefix));
  assert.ok(r, `no step ${prefix}: ${JSON.stringify(result.rows)}`);
  return r;
}

async function signIn(page, reader, { pin = DEMO_PIN, keypad = false } = {}) {
  await page.waitForFunction((r) => [...document.querySelectorAll('#reader option')].some((o) => o.value === r), reader,
    { timeout: 20000 });
  await page.selectOption('#reader', reader);
  await page.setChecked('#keypad', keypad);
  await page.fill('#pin', pin);
  return run(page, '#signin');
}

test('sign in with the card: readers, card data, PIN, session key and DES, checked by the bank', async () => {
  const { ctx, page } = await openPage('index.html');
  try {
    const result = await signIn(page, PLAIN);
    assert.ok(result.ok, `${result.status}\n${JSON.stringify(result.rows, null, 1)}`);
    assert.match(row(result, '元件').agent, /AtmEcho → ZYNKolvar497034827;;[0-9A-F]{32} on port \d+; GetAPIVersion → 1\.0\.0\.9/);
    assert.match(row(result, '連線卡片').agent, /serial 9980012345678901/);
    assert.match(row(result, '帳號').agent, /0000012010012345, 0000012010076543, 0000013010098765/);
    assert.match(row(result, '持卡人資料').agent, /"holderId":"41313233343536373839"/);
    for (const step of ['安全通道', '加解密', '銀行登入']) assert.ok(row(result, step).verified, step);
    assert.match(row(result, '安全通道').bank, /SHA-1\(RN1 \|\| RN2\)/);
    assert.equal(await page.textContent('#card-holder'), 'A123456789');
    await screenshot(page, 'demo-signin');
    assert.deepEqual(page.errors, []);
    // Another page of the same customer reuses the session key the bank holds.
    const other = await openPage('pinpad.html', ctx);
    assert.equal(await other.page.isHidden('#signin-note'), true);
  } finally {
    await ctx.close();
  }
});

test('a PIN typed on the reader keypad, and a wrong PIN reported with its code', async () => {
  const { ctx, page } = await openPage('index.html');
  try {
    const keypad = await signIn(page, KEYPAD, { keypad: true, pin: '' });
    assert.ok(keypad.ok, keypad.status);
    assert.match(row(keypad, '驗證密碼').agent, /VerifyPINSnd → 0/);
    assert.match(harness.apduLog(KEYPAD), /> 80200010/);

    const wrong = await signIn(page, PLAIN, { pin: '111111' });
    assert.equal(wrong.ok, false);
    const pin = row(wrong, '驗證密碼');
    assert.equal(pin.state, 'error');
    assert.equal(Number(pin.error) >>> 24, 6, `a VERIFY failure carries step 6: ${pin.agent}`);
    assert.match(pin.agent, /VerifyPIN: \w+ \(\d+, 0x60063c2\)/);
    assert.ok((await signIn(page, PLAIN)).ok, 'the right PIN afterwards');
  } finally {
    await ctx.close();
  }
});

test('a page outside the bank domain reaches the agent but may not use the card', async () => {
  const { ctx, page } = await openPage('index.html', null, 'other.localhost');
  try {
    // The reader list is a card command as well: the page gets none.
    await page.waitForFunction(() => /\(4355\)/.test(document.querySelector('#reader').textContent), null,
      { timeout: 20000 });
    const result = await run(page, '#signin');
    assert.equal(result.ok, false);
    assert.match(row(result, '元件').agent, /AtmEcho → ZYNKolvar497034827;;/);
    assert.equal(row(result, '連線卡片').error, '4355');
  } finally {
    await ctx.close();
  }
});

test('the demo bank answers no browser that has not opened its link with this run\'s key', async () => {
  const { ctx, page } = await openPage('pinpad.html', null, S.DEMO_HOST, { enter: false });
  try {
    // The page loads, but the bank refuses it and the page says how to get in.
    await page.waitForSelector('#key-note', { timeout: 10000 });
    assert.equal(await page.isHidden('#signin-note'), false);
    const refused = await page.evaluate(async () => {
      const r = await fetch('/api/key/start', { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } });
      return { status: r.status, answer: await r.json() };
    });
    assert.equal(refused.status, 403);
    assert.equal(refused.answer.needsKey, true);
    assert.deepEqual(page.errors, []);
    // Through the link, the same browser is let in; the key never shows in a page's address.
    await page.goto(bankEntry);
    assert.equal(page.url(), `http://${S.DEMO_HOST}:${bankPort}/`);
    const state = await page.evaluate(async () => (await fetch('/api/state')).status);
    assert.equal(state, 200);
    assert.equal(await page.evaluate(() => document.cookie), '', 'the key cookie is out of the scripts\' reach');
  } finally {
    await ctx.close();
  }
});

/**
 * The window id once the dialog shows, or null when the page finished first
 * because the agent answered without a dialog (an agent built without its
 * desktop part cancels every dialog at once).
 */
async function dialogOrAnswer(windowShown, pageDone) {
  const first = await Promise.race([windowShown.then((wid) => ({ wid })), pageDone.then((result) => ({ result }))]);
  if (first.wid) return first.wid;
  windowShown.catch(() => {});
  assert.equal(first.result.ok, false, 'the page finished without a dialog');
  return null;
}

async function signedInPage(file, accountList = true, context = null) {
  const { ctx, page } = await openPage('index.html', context);
  const signed = await signIn(page, PLAIN);
  assert.ok(signed.ok, signed.status);
  await page.goto(`http://${S.DEMO_HOST}:${bankPort}/${file}`);
  if (accountList) {
    await page.waitForFunction(() => document.querySelectorAll('#from option').length > 0, null, { timeout: 10000 });
  }
  return { ctx, page };
}

test('a transfer, a payment, a tax payment and an inquiry, each proven by a TAC the bank verifies', async (t) => {
  if (!known.AccountTransferEx3) return t.skip('this agent has no transaction commands yet');
  const { ctx, page } = await signedInPage('transfer.html');
  try {
    await page.fill('#pin', DEMO_PIN);
    const transfer = await run(page, '#transfer');
    assert.ok(transfer.ok, `${transfer.status}\n${JSON.stringify(transfer.rows, null, 1)}`);
    await screenshot(page, 'demo-transfer');
    assert.match(row(transfer, '轉帳').agent, /AccountTransferEx3 → 0; SNUM \d{8}; TAC [0-9A-F]{16}; time \d{14}/);
    assert.match(row(transfer, '銀行驗證').bank, /TAC = MAC\(card key, SNUM/);
    assert.match(row(transfer, '銀行驗證').bank, /enciphered TAC deciphers/);

    await page.goto(`http://${S.DEMO_HOST}:${bankPort}/payment.html`);
    await page.waitForFunction(() => document.querySelectorAll('#from option').length > 0);
    await page.fill('#pin', DEMO_PIN);
    for (const button of ['#pay', '#tax', '#inquiry']) {
      const result = await run(page, button);
      assert.ok(result.ok, `${button}: ${result.status}\n${JSON.stringify(result.rows, null, 1)}`);
      assert.ok(row(result, '銀行驗證').verified, button);
    }
  } finally {
    await ctx.close();
  }
});

test('a record write confirmed in the re-insert dialog, the harness pulling and putting back the card',
  async (t) => {
    if (!known.WriteRecordWithSNUMTACProc) return t.skip('this agent has no record-write command yet');
    if (!x) return t.skip('the re-insert dialog needs Xvfb, openbox and xdotool');
    const { ctx, page } = await signedInPage('transfer.html');
    try {
      await page.fill('#pin', DEMO_PIN);
      const done = run(page, '#record');
      const wid = await dialogOrAnswer(x.waitWindow(CAPTION), done);
      if (!wid) return t.skip('this agent shows no desktop dialogs yet (the re-insert dialog answered cancelled at once)');
      if (process.env.ZK_SCREENSHOT_DIR) x.screenshot(path.join(process.env.ZK_SCREENSHOT_DIR, 'demo-reinsert.png'), wid);
      harness.pull(PLAIN);
      harness.insert(PLAIN);
      await new Promise((r) => setTimeout(r, 500));
      x.key(wid, 'Return');
      const result = await done;
      assert.ok(result.ok, `${result.status}\n${JSON.stringify(result.rows, null, 1)}`);
      assert.match(row(result, '寫入紀錄').agent, /WriteRecordWithSNUMTACProc → 0; SNUM \d{8}; TAC [0-9A-F]{16}/);
      assert.ok(row(result, '銀行驗證').verified);
      assert.match(row(result, '銀行驗證').bank, /enciphered TAC deciphers/);
    } finally {
      await ctx.close();
    }
  });

test('a file upload chosen in the agent\'s file dialog and deciphered by the bank', async (t) => {
  if (!known.FileTransfer) return t.skip('this agent has no FileTransfer yet');
  if (!x) return t.skip('the file dialog needs Xvfb, openbox and xdotool');
  const file = path.join(root, 'upload', 'statement-2026-12.txt');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, 'Norvale 對帳單 statement 2026-12\n'.repeat(50));
  const { ctx, page } = await signedInPage('upload.html', false);
  try {
    const done = run(page, '#upload');
    const wid = await dialogOrAnswer(x.waitWindow('FileTransferDlg'), done);
    if (!wid) return t.skip('this agent shows no desktop dialogs yet (the file dialog answered cancelled at once)');
    x.type(wid, file);
    x.key(wid, 'Return');
    const result = await done;
    assert.ok(result.ok, `${result.status}\n${JSON.stringify(result.rows, null, 1)}`);
    assert.match(row(result, '銀行解密').bank, new RegExp(`file name deciphers: ${file}`));
    assert.equal(await page.textContent('#sha'),
      require('node:crypto').createHash('sha256').update(fs.readFileSync(file)).digest('hex'));
  } finally {
    await ctx.close();
  }
});

// The PIN pad needs the agent's test build (ZK_TEST_HOOKS): it reports where
// each key sits and what it shows, so that real pointer events can type.
const HOOKS_AGENT = path.join(process.env.ZK_HOOKS_BIN_DIR || path.join(S.REPO, 'build-hooks', 'bin'), 'ZynKolvarAgent');

/** The PIN pad's keys, rows and buttons from the key report, once ready() holds. */
async function padLayout(report, ready) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (fs.existsSync(report)) {
      const keys = {};
      const rows = {};
      const buttons = {};
      for (const line of fs.readFileSync(report, 'utf8').split('\n').filter(Boolean)) {
        const [kind, name, caption, ...rect] = line.split(' ');
        const [x0, y0, w, h] = rect.map(Number);
        const centre = [x0 + Math.floor(w / 2), y0 + Math.floor(h / 2)];
        if (kind === 'key') keys[caption] = centre;
        else if (kind === 'row') rows[Number(name)] = centre;
        else buttons[kind] = { centre, enabled: name === '1' };
      }
      // Only once the window manager has placed and activated the dialog do
      // the rectangles stay where they are.
      if (buttons.window?.enabled && ready(keys, rows, buttons)) return { keys, rows, buttons };
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the PIN pad did not reach the expected state: ${fs.existsSync(report) ? fs.readFileSync(report, 'utf8') : '(no report)'}`);
}

async function typeOnPad(report, row, text) {
  const { rows } = await padLayout(report, (k, r) => row in r);
  x.click(...rows[row]);
  const { keys } = await padLayout(report, (k) => '0' in k);
  for (const ch of text) {
    assert.ok(ch in keys, `no key shows ${ch}`);
    x.click(...keys[ch]);
    await new Promise((r) => setTimeout(r, 80));
  }
}

async function pressOk(report) {
  const { buttons } = await padLayout(report, (k, r, b) => b.ok?.enabled);
  x.click(...buttons.ok.centre);
}

test('the PIN pad: the customer types on the random keypad, the bank deciphers and maps it back; a transfer with it',
  async (t) => {
    if (!known.BHOCommon) return t.skip('this agent has no PIN pad yet');
    if (!x) return t.skip('the PIN pad needs Xvfb, openbox and xdotool');
    if (!fs.existsSync(HOOKS_AGENT)) return t.skip('the PIN pad is typed through the test build (build-hooks)');
    const report = path.join(root, 'keys.txt');
    // The test build replaces the agent (a new agent ends the old one); the client finds it again.
    agent = await S.startAgent(deployment.conf, { ...x.env, ZK_TEST_KEY_REPORT: report }, HOOKS_AGENT);
    // The customer's browser has a window on this desktop, so that the PIN
    // pad can stand in front of it.
    const windowed = await S.launchBrowser(path.join(root, 'home'), { headless: false, env: { DISPLAY: x.display } });
    const { ctx, page } = await signedInPage('pinpad.html', false, await windowed.newContext());
    try {
      fs.rmSync(report, { force: true });
      const done = run(page, '#confirm');
      await padLayout(report, (k, r) => 1 in r);
      const owner = x.transientFor(x.activeWindow());
      assert.ok(owner, 'the PIN pad is transient for no window');
      assert.match(x.processOf(owner), /^chrom/, 'the PIN pad stands with a window that is not the browser\'s');
      await typeOnPad(report, 1, '2500');
      await typeOnPad(report, 2, DEMO_PIN);
      if (process.env.ZK_SCREENSHOT_DIR) x.screenshot(path.join(process.env.ZK_SCREENSHOT_DIR, 'demo-pinpad-dialog.png'));
      await pressOk(report);
      const result = await done;
      assert.ok(result.ok, `${result.status}\n${JSON.stringify(result.rows, null, 1)}`);
      assert.match(row(result, '銀行解密').bank, /mapped back through the keypad order/);
      assert.match(row(result, '銀行解密').bank, /enciphered password deciphers to a 6-digit PIN/);
      assert.equal(await page.textContent('#values'), '0000012010012345 / 2500 / ••••••');
      await screenshot(page, 'demo-pinpad');

      await page.goto(`http://${S.DEMO_HOST}:${bankPort}/transfer.html`);
      await page.waitForFunction(() => document.querySelectorAll('#from option').length > 0);
      await page.check('input[name=pinsrc][value=pad]');
      fs.rmSync(report, { force: true });
      const transfer = run(page, '#transfer');
      await typeOnPad(report, 0, DEMO_PIN);
      await pressOk(report);
      const tx = await transfer;
      assert.ok(tx.ok, `${tx.status}\n${JSON.stringify(tx.rows, null, 1)}`);
      assert.ok(row(tx, '銀行驗證').verified);
    } finally {
      await ctx.close();
    }
  });

test('the demo pages load without script errors', async () => {
  for (const file of ['index.html', 'pinpad.html', 'transfer.html', 'payment.html', 'upload.html']) {
    const { ctx, page } = await openPage(file);
    await page.waitForTimeout(300);
    assert.deepEqual(page.errors, [], file);
    await ctx.close();
  }
});
