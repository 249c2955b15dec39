// The demo bank's flows as a customer goes through them, written once over
// the page interface of engines.js so that they run in Chromium and in
// Firefox ESR alike: open a page, sign in with the card, transfer, type on
// the agent's PIN pad. Each whole flow asserts what the bank verified.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { DEMO_HOST } = require('./demo_support.js');

const PLAIN = 'Generic Smart Card Reader 00 00';
const KEYPAD = 'ACS ACR83U 00 00';
const DEMO_PIN = '123456';
const STEP_TIMEOUT_MS = 60000;

/**
 * The demo bank server at port, under DEMO_HOST; entry() resolves with an
 * unused link with a one-time token that it printed (its API answers only a
 * browser that has opened one; each works once). A site that is not the
 * bank's has no entry.
 */
class DemoSite {
  constructor(port, entry = null) {
    this.port = port;
    this.entry = entry;
  }

  url(file, host = DEMO_HOST) {
    return `http://${host}:${this.port}/${file}`;
  }

  /**
   * Opens a page in context, or in a fresh one (a fresh bank session); on
   * the bank's host through a new entry link first, as the customer does.
   */
  async open(browser, file, { context = null, host = DEMO_HOST, enter = host === DEMO_HOST } = {}) {
    const ctx = context ?? (await browser.newContext());
    const page = await ctx.newPage();
    if (enter) await page.goto(await this.entry());
    await page.goto(this.url(file, host));
    return { ctx, page };
  }

  /** Signs in on the plain reader in a fresh session, then opens file. */
  async signedIn(browser, file, { accountList = true, context = null } = {}) {
    const { ctx, page } = await this.open(browser, 'index.html', { context });
    const signed = await signIn(page, PLAIN);
    assert.ok(signed.ok, `${signed.status}\n${JSON.stringify(signed.rows, null, 1)}`);
    await page.goto(this.url(file));
    if (accountList) await page.waitUntil(() => document.querySelectorAll('#from option').length > 0, null, 10000);
    return { ctx, page };
  }
}

/** Clicks a button and waits until the page's status says done or failed. */
async function run(page, button) {
  await page.click(button);
  await page.waitFor('#status[data-state=ok], #status[data-state=error]', STEP_TIMEOUT_MS);
  const status = await page.text('#status');
  const rows = await page.all('#steps tbody tr', (trs) => trs.map((tr) => ({
    step: tr.dataset.step, state: tr.dataset.state, verified: tr.dataset.verified === 'true', error: tr.dataset.error,
    agent: tr.children[1].textContent, bank: tr.children[2].textContent,
  })));
  return { ok: (await page.attr('#status', 'data-state')) === 'ok', status, rows };
}

function row(result, prefix) {
  const r = result.rows.find((x) => x.step.startsWith(prefix));
  assert.ok(r, `no step ${prefix}: ${JSON.stringify(result.rows)}`);
  return r;
}

const explain = (result) => `${result.status}\n${JSON.stringify(result.rows, null, 1)}`;

async function signIn(page, reader, { pin = DEMO_PIN, keypad = false } = {}) {
  await page.waitUntil((r) => [...document.querySelectorAll('#reader option')].some((o) => o.value === r), reader, 20000);
  await page.select('#reader', reader);
  await page.setChecked('#keypad', keypad);
  await page.fill('#pin', pin);
  return run(page, '#signin');
}

/**
 * Sign-in on the plain reader in a fresh session: the agent answered over
 * TLS and the bank verified the session key. Returns the agent's port.
 */
async function signInFlow(site, browser) {
  const { ctx, page } = await site.open(browser, 'index.html');
  try {
    const result = await signIn(page, PLAIN);
    assert.ok(result.ok, explain(result));
    const echo = /AtmEcho → ZYNKolvar497034827;;[0-9A-F]{32} on port (\d+)/.exec(row(result, '元件').agent);
    assert.ok(echo, row(result, '元件').agent);
    for (const step of ['安全通道', '加解密', '銀行登入']) assert.ok(row(result, step).verified, step);
    assert.equal(await page.text('#card-holder'), 'A123456789');
    assert.deepEqual(page.errors, []);
    return Number(echo[1]);
  } finally {
    await ctx.close();
  }
}

/** A transfer with the PIN typed in the page, proven by a TAC the bank verifies. */
async function transferFlow(site, browser) {
  const { ctx, page } = await site.signedIn(browser, 'transfer.html');
  try {
    await page.fill('#pin', DEMO_PIN);
    const transfer = await run(page, '#transfer');
    assert.ok(transfer.ok, explain(transfer));
    assert.match(row(transfer, '轉帳').agent, /AccountTransferEx3 → 0; SNUM \d{8}; TAC [0-9A-F]{16}; time \d{14}/);
    assert.ok(row(transfer, '銀行驗證').verified);
    assert.match(row(transfer, '銀行驗證').bank, /enciphered TAC deciphers/);
    return transfer;
  } finally {
    await ctx.close();
  }
}

/** The PIN pad's keys, rows and buttons from the test build's key report, once ready() holds. */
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

async function typeOnPad(x, report, rowIndex, text) {
  const { rows } = await padLayout(report, (k, r) => rowIndex in r);
  x.click(...rows[rowIndex]);
  const { keys } = await padLayout(report, (k) => '0' in k);
  for (const ch of text) {
    assert.ok(ch in keys, `no key shows ${ch}`);
    x.click(...keys[ch]);
    await new Promise((r) => setTimeout(r, 80));
  }
}

async function pressOk(x, report) {
  const { buttons } = await padLayout(report, (k, r, b) => b.ok?.enabled);
  x.click(...buttons.ok.centre);
}

/**
 * The PIN pad of an agent that reports no key positions (the release
 * build): it shows for the page, in a windowed browser on the X session x,
 * standing with the browser's window; the customer cancels it with Esc and
 * the page reports that BHOCommon was not confirmed.
 */
async function pinPadCancelFlow(site, browser, { x, engine }) {
  const { ctx, page } = await site.signedIn(browser, 'pinpad.html', { accountList: false });
  try {
    const done = run(page, '#confirm');
    const browserProcess = engine === 'chromium' ? /^chrom/ : /^firefox/;
    let pad = null;
    for (const deadline = Date.now() + 20000; !pad && Date.now() < deadline;) {
      const active = x.activeWindow();
      const owner = x.transientFor(active);
      if (owner && browserProcess.test(x.processOf(owner))) pad = active;
      else await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(pad, 'no PIN pad stood with the browser\'s window');
    x.key(String(pad), 'Escape');
    const result = await done;
    assert.equal(result.ok, false, 'the page went on past a cancelled PIN pad');
    const step = row(result, '密碼鍵盤');
    assert.equal(step.state, 'error');
    assert.equal(Number(step.error) >>> 24, 3, `BHOCommon's step: ${step.agent}`);
    assert.equal(Number(step.error) & 0xffffff, 0x1403, `not confirmed: ${step.agent}`);
  } finally {
    await ctx.close();
  }
}

/**
 * The PIN pad, in a windowed browser on the X session x: the customer types
 * an amount and the PIN on the random keypad (real pointer events at the
 * places the test build's key report names), the bank deciphers and maps
 * them back; then a transfer whose PIN comes from the pad. The pad stands
 * with the browser's window. shot(page, name) takes screenshots when given.
 */
async function pinPadFlow(site, browser, { x, report, engine, shot = async () => {} }) {
  const { ctx, page } = await site.signedIn(browser, 'pinpad.html', { accountList: false });
  try {
    fs.rmSync(report, { force: true });
    const done = run(page, '#confirm');
    await padLayout(report, (k, r) => 1 in r);
    const owner = x.transientFor(x.activeWindow());
    assert.ok(owner, 'the PIN pad is transient for no window');
    assert.match(x.processOf(owner), engine === 'chromium' ? /^chrom/ : /^firefox/,
      'the PIN pad stands with a window that is not the browser\'s');
    await typeOnPad(x, report, 1, '2500');
    await typeOnPad(x, report, 2, DEMO_PIN);
    await shot(null, 'demo-pinpad-dialog');
    await pressOk(x, report);
    const result = await done;
    assert.ok(result.ok, explain(result));
    assert.match(row(result, '銀行解密').bank, /mapped back through the keypad order/);
    assert.match(row(result, '銀行解密').bank, /enciphered password deciphers to a 6-digit PIN/);
    assert.equal(await page.text('#values'), '0000012010012345 / 2500 / ••••••');
    await shot(page, 'demo-pinpad');

    await page.goto(site.url('transfer.html'));
    await page.waitUntil(() => document.querySelectorAll('#from option').length > 0);
    await page.setChecked('input[name=pinsrc][value=pad]', true);
    fs.rmSync(report, { force: true });
    const transfer = run(page, '#transfer');
    await typeOnPad(x, report, 0, DEMO_PIN);
    await pressOk(x, report);
    const tx = await transfer;
    assert.ok(tx.ok, explain(tx));
    assert.ok(row(tx, '銀行驗證').verified);
  } finally {
    await ctx.close();
  }
}

module.exports = {
  PLAIN, KEYPAD, DEMO_PIN, STEP_TIMEOUT_MS, DemoSite, run, row, signIn, signInFlow, transferFlow, pinPadCancelFlow, pinPadFlow,
  padLayout, typeOnPad, pressOk,
};
