// The demo bank in both engines, Chromium and Firefox ESR (headless; windowed
// on Xvfb for the PIN pad), against the real agent and virtual cards: each
// page drives the agent through the page client and the demo bank server
// checks what came back (session key, DES, TAC). Every flow is written once
// over engines.js and runs in each engine of ZK_BROWSERS (default both).
// Needs root for the reader harness; run under the machine-wide lock
// (scripts/test.sh does).
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const fs = require('node:fs');
const S = require('./demo_support.js');
const { enginesToRun } = require('./engines.js');
const F = require('./demo_flows.js');

const { PLAIN, KEYPAD, DEMO_PIN, run, row, signIn } = F;
const explain = (result) => `${result.status}\n${JSON.stringify(result.rows, null, 1)}`;

let agent;
let site; // the demo bank server
let other; // someone else's server on this machine, with a copy of the demo's pages
let outside; // those pages, as a site that is not the bank's
let deployment;
let browser; // the engine's headless browser, for the test running now
let engine;
let trusting; // the HOME and profiles that trust the deployment's CA
let harness;
let x = null; // the X session of the agent's dialogs
let root;
const known = {};
// A class-1 keypad reader: it changes a PIN on its own keypad (the ACR83U only verifies one).
const TODOS = 'Todos eCode Connectable II 00 00';
// Its class-3 sibling, which the agent drives the same way.
const TODOS3 = 'Todos eCode Connectable 00 00';
const CAPTION = '交易確認 Confirm the transaction'; // the re-insert dialog's caption (demo/site/transactions.js)

before(async () => {
  root = S.makeTempRoot();
  deployment = S.makeDeployment(path.join(root, 'deploy'));
  harness = S.startHarness(path.join(root, 'harness'), { [PLAIN]: 'demo', [KEYPAD]: 'demo', [TODOS]: 'demo', [TODOS3]: 'demo' });
  x = await S.startXSession();
  agent = await S.startAgent(deployment.conf, x ? x.env : {});
  const bank = await S.startBank(deployment.dir);
  site = new F.DemoSite(bank.port, bank.entry);
  other = await S.startOtherSite();
  outside = new F.DemoSite(other.port);
  trusting = S.makeTrustingHome(path.join(root, 'home'), deployment.ca);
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

/**
 * With ZK_SCREENSHOT_DIR set, a full-page screenshot goes there (docs/images/
 * holds the README's, from Chromium; Firefox's carry the engine's name).
 */
async function screenshot(page, name) {
  const dir = process.env.ZK_SCREENSHOT_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot(path.join(dir, `${name}${engine === 'chromium' ? '' : `-${engine}`}.png`));
}

/**
 * Opens a demo page in context or a fresh one (a fresh bank session), on the
 * bank's host through the link with its key, as the customer does.
 */
const openPage = (file, context = null, host = S.DEMO_HOST, { enter = host === S.DEMO_HOST } = {}) =>
  site.open(browser, file, { context, host, enter });

/** Every flow, in the engine the enclosing suite launched. */
function flows() {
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
      assert.equal(await page.text('#card-holder'), 'A123456789');
      await screenshot(page, 'demo-signin');
      assert.deepEqual(page.errors, []);
      // Another page of the same customer reuses the session key the bank holds.
      const other = await openPage('pinpad.html', ctx);
      assert.equal(await other.page.hidden('#signin-note'), true);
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
    const { ctx, page } = await outside.open(browser, 'index.html', { host: 'other.localhost', enter: false });
    try {
      // The reader list is a card command as well: the page gets none.
      await page.waitUntil(() => /\(4355\)/.test(document.querySelector('#reader').textContent), null, 20000);
      const result = await run(page, '#signin');
      assert.equal(result.ok, false);
      assert.match(row(result, '元件').agent, /AtmEcho → ZYNKolvar497034827;;/);
      assert.equal(row(result, '連線卡片').error, '4355');
    } finally {
      await ctx.close();
    }
  });

  test('the demo bank answers no browser that has not opened one of its links', async () => {
    const { ctx, page } = await openPage('pinpad.html', null, S.DEMO_HOST, { enter: false });
    try {
      // The page loads, but the bank refuses it and the page says how to get in.
      await page.waitFor('#key-note', 10000);
      assert.equal(await page.hidden('#signin-note'), false);
      const refused = await page.evaluate(async () => {
        const r = await fetch('/api/key/start', { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } });
        return { status: r.status, answer: await r.json() };
      });
      assert.equal(refused.status, 403);
      assert.equal(refused.answer.needsKey, true);
      assert.deepEqual(page.errors, []);
      // Through a link, the same browser is let in; the token never shows in a page's address.
      await page.goto(await site.entry());
      assert.equal(page.url(), site.url(''));
      const state = await page.evaluate(async () => (await fetch('/api/state')).status);
      assert.equal(state, 200);
      assert.equal(await page.evaluate(() => document.cookie), '', 'the key cookie is out of the scripts\' reach');
    } finally {
      await ctx.close();
    }
  });

  test('the bank\'s cookies never reach another server under a demo name, a request for another host is refused, and an entry link works once',
    async () => {
      const link = await site.entry();
      const first = await browser.newContext();
      const second = await browser.newContext();
      const apiStatus = (page) => page.evaluate(async () => (await fetch('/api/state', { credentials: 'include' })).status);
      try {
        const page = await first.newPage();
        await page.goto(link);
        assert.equal(page.url(), site.url(''));
        assert.match(link, new RegExp(`^http://${S.DEMO_HOST.replaceAll('.', '\\.')}:${site.port}/enter\\?token=`));
        // The key cookie, and a bank session cookie from the page's first question to the bank.
        assert.equal(await apiStatus(page), 200);

        // The same browser visits another user's server on this machine under
        // the name that every demo bank used before, a sibling name, and the
        // loopback names: its pages ask their server with credentials too.
        other.requests.length = 0;
        for (const host of ['www.zyn-demo.localhost', S.randomDemoHost(), 'localhost', '127.0.0.1']) {
          await page.goto(`http://${host}:${other.port}/pinpad.html`);
          assert.equal(await apiStatus(page), 403, host);
        }
        assert.ok(other.requests.filter((r) => r.url === '/api/state').length >= 4, JSON.stringify(other.requests));
        assert.deepEqual(other.requests.filter((r) => /zkdemo/.test(r.cookie)), [], 'the bank\'s cookies reached another server');

        // The bank under any name but its own, the loopback address included: refused, with no cookie set.
        for (const host of ['www.zyn-demo.localhost', S.randomDemoHost(), 'localhost', '127.0.0.1']) {
          await page.goto(`http://${host}:${site.port}/index.html`);
          assert.match(await page.text('body'), /serves only its own host name/, host);
        }

        // The link used again, in another browser: refused; the key it
        // handed out stops working too, so a link someone else used first
        // locks both out. A new link lets the customer in again.
        const again = await second.newPage();
        await again.goto(link);
        assert.match(await again.text('body'), /已使用過.*used already/s);
        assert.equal(await apiStatus(again), 403);
        await page.goto(site.url('index.html'));
        assert.equal(await apiStatus(page), 403, 'the first browser kept its key after the link was used again');
        await page.goto(await site.entry());
        assert.equal(await apiStatus(page), 200);
        assert.deepEqual(page.errors, []);
      } finally {
        await first.close();
        await second.close();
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

  const signedInPage = (file, accountList = true, context = null) => site.signedIn(browser, file, { accountList, context });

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

      await page.goto(site.url('payment.html'));
      await page.waitUntil(() => document.querySelectorAll('#from option').length > 0);
      await page.fill('#pin', DEMO_PIN);
      for (const button of ['#pay', '#tax', '#inquiry']) {
        const result = await run(page, button);
        assert.ok(result.ok, `${button}: ${result.status}\n${JSON.stringify(result.rows, null, 1)}`);
        assert.ok(row(result, '銀行驗證').verified, button);
      }
      // The inquiry without the session key: AccountInquiryEx2 answers a bare code, the bank checks the clear TAC.
      await page.setChecked('#ex2', true);
      const ex2 = await run(page, '#inquiry');
      assert.ok(ex2.ok, `${ex2.status}\n${JSON.stringify(ex2.rows, null, 1)}`);
      assert.match(row(ex2, '查詢').agent, /AccountInquiryEx2 → 0; SNUM \d{8}; TAC [0-9A-F]{16}/);
      assert.ok(row(ex2, '銀行驗證').verified);
      assert.doesNotMatch(row(ex2, '銀行驗證').bank, /enciphered TAC/);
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

  test('a PIN typed on the reader\'s keypad: the Snd transactions and the Snd record write, each proven by a TAC the bank verifies',
    async (t) => {
      if (engine !== 'chromium') return t.skip('the page does the same in each engine: Chromium only');
      if (!known.AccountTransferEx3) return t.skip('this agent has no transaction commands yet');
      const { ctx, page } = await openPage('index.html');
      try {
        const signed = await signIn(page, KEYPAD, { keypad: true, pin: '' });
        assert.ok(signed.ok, signed.status);
        const keypadRuns = () => (harness.apduLog(KEYPAD).match(/> 80200010/g) ?? []).length;
        await page.goto(site.url('payment.html'));
        await page.waitUntil(() => document.querySelectorAll('#from option').length > 0);
        await page.setChecked('input[name=pinsrc][value=keypad]', true);
        for (const [button, step, command] of [['#pay', '繳費', 'AccountPaymentSndEx3'], ['#tax', '繳稅', 'AccountPayTaxSndEx3'],
          ['#inquiry', '查詢', 'AccountInquirySndEx3']]) {
          const before = keypadRuns();
          const result = await run(page, button);
          assert.ok(result.ok, `${button}: ${result.status}\n${JSON.stringify(result.rows, null, 1)}`);
          assert.match(row(result, '讀卡機鍵盤密碼').agent, /VerifyPINSnd → 0/);
          assert.match(row(result, step).agent, new RegExp(`${command} → 0; SNUM \\d{8}; TAC [0-9A-F]{16}`));
          assert.ok(row(result, '銀行驗證').verified, button);
          assert.ok(keypadRuns() > before, `${button}: the reader's keypad was not used`);
        }

        await page.goto(site.url('transfer.html'));
        await page.waitUntil(() => document.querySelectorAll('#from option').length > 0);
        await page.setChecked('input[name=pinsrc][value=keypad]', true);
        const transfer = await run(page, '#transfer');
        assert.ok(transfer.ok, `${transfer.status}\n${JSON.stringify(transfer.rows, null, 1)}`);
        assert.match(row(transfer, '轉帳').agent, /AccountTransferSndEx3 → 0; SNUM \d{8}; TAC [0-9A-F]{16}/);
        assert.match(row(transfer, '銀行驗證').bank, /enciphered TAC deciphers/);

        if (!known.WriteRecordWithSNUMTACProc) return t.skip('this agent has no record-write command yet');
        // After the keypad PIN the write takes over the card as it is: no re-insert dialog.
        const record = await run(page, '#record');
        assert.ok(record.ok, `${record.status}\n${JSON.stringify(record.rows, null, 1)}`);
        assert.match(row(record, '寫入紀錄').agent, /WriteRecordWithSNUMTACSndProc → 0; SNUM \d{8}; TAC [0-9A-F]{16}/);
        assert.ok(row(record, '銀行驗證').verified);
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
      assert.equal(await page.text('#sha'),
        require('node:crypto').createHash('sha256').update(fs.readFileSync(file)).digest('hex'));
    } finally {
      await ctx.close();
    }
  });

  // These run before the PIN pad tests: after those (the test build's agent, a windowed browser)
  // the agent answers a new connect OwnedByOtherBrowser.
  test('a PIN change: the bank\'s rules, a wrong current PIN with its code, the change and back, and on a keypad reader',
    async (t) => {
      if (engine !== 'chromium') return t.skip('the page does the same in each engine: Chromium only');
      const { ctx, page } = await signedInPage('changepin.html', false);
      const change = async (oldPin, newPin, confirmPin = newPin) => {
        await page.fill('#old', oldPin);
        await page.fill('#new', newPin);
        await page.fill('#confirm', confirmPin);
        return run(page, '#change');
      };
      try {
        assert.equal(await page.hidden('#signin-note'), true);
        const weak = await change(DEMO_PIN, '111111');
        assert.equal(weak.ok, false);
        assert.equal(row(weak, '銀行密碼規則').error, 'bank');
        assert.equal(weak.rows.length, 1, 'the card was asked to change to a PIN the bank refused');
        assert.equal((await change(DEMO_PIN, '246810', '246811')).ok, false, 'two different new PINs');

        const wrong = await change('111111', '246810');
        assert.equal(wrong.ok, false);
        const step = row(wrong, '變更密碼');
        assert.equal(step.state, 'error');
        assert.match(step.agent, /ChangePIN: \w+ \(\d+, 0x[0-9a-f]+\)/);

        const done = await change(DEMO_PIN, '246810');
        assert.ok(done.ok, `${done.status}\n${JSON.stringify(done.rows, null, 1)}`);
        assert.ok(row(done, '銀行密碼規則').verified);
        assert.match(row(done, '新密碼').agent, /VerifyPIN → 0 with the new PIN/);
        const back = await change('246810', DEMO_PIN);
        assert.ok(back.ok, JSON.stringify(back.rows));
        assert.deepEqual(page.errors, []);
      } finally {
        await ctx.close();
      }

      const keypad = await openPage('index.html');
      try {
        assert.ok((await signIn(keypad.page, TODOS, { keypad: true, pin: '' })).ok);
        await keypad.page.goto(site.url('changepin.html'));
        await keypad.page.waitUntil(() => document.querySelector('#keypad').checked, null, 10000);
        const result = await run(keypad.page, '#change');
        assert.ok(result.ok, JSON.stringify(result.rows));
        assert.match(row(result, '變更密碼').agent, /ChangePINSnd → 0/);
        assert.match(harness.apduLog(TODOS), /keypad/);
        // The virtual keypad typed the demo card's new PIN, 654321: the card takes it now.
        await keypad.page.goto(site.url('index.html'));
        const signed = await signIn(keypad.page, TODOS, { pin: '654321' });
        assert.ok(signed.ok, JSON.stringify(signed.rows));
      } finally {
        await keypad.ctx.close();
      }
    });

  /** The error row of a failed step, checked for its code and the name the client gives it. */
  function failedStep(result, step, command, code, name) {
    assert.equal(result.ok, false, `${step}: ${explain(result)}`);
    const r = row(result, step);
    assert.equal(r.state, 'error');
    assert.equal(Number(r.error), code, r.agent);
    assert.match(r.agent, new RegExp(`^${command}: ${name} \\(${code}, 0x${code.toString(16)}\\)`));
    return r;
  }

  test('a PIN the customer cancels on the reader\'s keypad (69F0): the code and what the page says, for each keypad class',
    async (t) => {
      if (engine !== 'chromium') return t.skip('the page does the same in each engine: Chromium only');
      // 69F0 is the keypad's "cancelled" for the Snd verify of classes 1 and 3; a class-2
      // reader's own VERIFY passes it on as any card status.
      const cases = [
        { reader: TODOS, code: 0x6001403, name: 'VerifyPinKeypadCancelled', advice: /已取消/ },
        { reader: TODOS3, code: 0x6001403, name: 'VerifyPinKeypadCancelled', advice: /已取消/ },
        { reader: KEYPAD, code: 0x60069f0, name: 'CardStatus', advice: null },
      ];
      const { ctx, page } = await openPage('index.html');
      try {
        for (const c of cases) {
          harness.swap(c.reader, 'demo', { 'pin.keypad_status': '69F0' });
          try {
            await page.goto(site.url('index.html'));
            const result = await signIn(page, c.reader, { keypad: true, pin: '' });
            failedStep(result, '驗證密碼', 'VerifyPINSnd', c.code, c.name);
            if (c.advice) assert.match(result.status, c.advice);
            else assert.doesNotMatch(result.status, /已取消/);
            assert.match(harness.apduLog(c.reader), /# keypad: [^\n]*\n< 69F0/);
            assert.equal(await page.hidden('#card'), true, 'the page signed in past a cancelled PIN');
          } finally {
            // The customer signs out (DisconnectCard) before the card is changed.
            await run(page, '#signout').catch(() => {});
            harness.swap(c.reader, 'demo');
          }
        }
        assert.deepEqual(page.errors, []);
      } finally {
        await ctx.close();
      }
    });

  test('ChangePINSnd on a class-3 reader: a cancel, a wrong and a blocked PIN on its keypad with their codes, then the change',
    async (t) => {
      if (engine !== 'chromium') return t.skip('the page does the same in each engine: Chromium only');
      const { ctx, page } = await openPage('index.html');
      try {
        // Signed in on the reader with the PIN typed in the page (VerifyPIN, the host variant).
        const signed = await signIn(page, TODOS3);
        assert.ok(signed.ok, explain(signed));
        const cases = [
          { sets: { 'pin.keypad_status': '69F0' }, code: 0xb001403, name: 'ChangePinKeypadCancelled', advice: /已取消/ },
          { sets: { 'pin.keypad_pin': '111111' }, code: 0x80063c2, name: 'CardStatus', advice: /尚可輸入 2 次/ },
          { sets: { 'pin.tries_left': '0' }, code: 0x8001203, name: 'ChangePinBlocked', advice: /解除鎖定/ },
        ];
        for (const c of cases) {
          harness.swap(TODOS3, 'demo', c.sets);
          await page.goto(site.url('changepin.html'));
          await page.waitUntil(() => document.querySelector('#keypad').checked, null, 10000);
          const result = await run(page, '#change');
          failedStep(result, '變更密碼', 'ChangePINSnd', c.code, c.name);
          assert.match(result.status, c.advice);
          assert.match(harness.apduLog(TODOS3), /> 0020001008F0F0F0F0F0F0F0F0/);
        }
        harness.swap(TODOS3, 'demo');
        await page.goto(site.url('changepin.html'));
        await page.waitUntil(() => document.querySelector('#keypad').checked, null, 10000);
        const done = await run(page, '#change');
        assert.ok(done.ok, explain(done));
        assert.match(row(done, '變更密碼').agent, /^ChangePINSnd → 0 \(both PINs typed on the keypad of Todos eCode Connectable 00 00\)/);
        assert.match(harness.apduLog(TODOS3), /# keypad: PIN change[^\n]*\n< 9000/);
        // The virtual keypad typed the demo card's new PIN, 654321: the card takes it now, and not the old one.
        await page.goto(site.url('index.html'));
        assert.equal((await signIn(page, TODOS3)).ok, false);
        const renewed = await signIn(page, TODOS3, { pin: '654321' });
        assert.ok(renewed.ok, explain(renewed));
        assert.deepEqual(page.errors, []);
      } finally {
        await run(page, '#signout').catch(() => {});
        harness.swap(TODOS3, 'demo');
        await ctx.close();
      }
    });

  // The User-Agent of Internet Explorer 11: the agent answers its dialog and transaction commands with JSON-like objects.
  const IE11 = 'Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko';

  test('a page under Internet Explorer\'s User-Agent: the transactions answer JSON-like objects, the client reads them, the bank verifies',
    async (t) => {
      if (engine !== 'chromium') return t.skip('the User-Agent is set through playwright\'s Chromium contexts');
      if (!known.AccountTransferEx3) return t.skip('this agent has no transaction commands yet');
      // The card session of the earlier Chromium pages belongs to a browser of another kind that
      // still runs: a fresh agent starts with no owner (a new agent ends the old one).
      agent = await S.startAgent(deployment.conf, x ? x.env : {});
      const context = await browser.newContext({ userAgent: IE11 });
      const { ctx, page } = await site.signedIn(browser, 'transfer.html', { context });
      // What the agent answered each command, as the page's client saw it.
      const answers = () => page.evaluate(async () => {
        const { agent } = await import('/demo.js');
        if (!window.answers) {
          window.answers = [];
          const before = agent.onExchange;
          agent.onExchange = (x) => { window.answers.push({ command: x.command, body: x.body }); before?.(x); };
        }
        return window.answers.splice(0);
      });
      try {
        assert.match(await page.evaluate(() => navigator.userAgent), /Trident/);
        await answers();
        await page.fill('#pin', DEMO_PIN);
        const transfer = await run(page, '#transfer');
        assert.ok(transfer.ok, `${transfer.status}\n${JSON.stringify(transfer.rows, null, 1)}`);
        assert.ok(row(transfer, '銀行驗證').verified);
        const seen = await answers();
        const tx = seen.find((a) => a.command === 'AccountTransferEx3');
        assert.ok(tx, JSON.stringify(seen));
        assert.match(tx.body, /^\{.*"rtnCode"\s*:\s*0/s, 'the transfer answered no JSON-like object');
        assert.match(tx.body, /"respTAC"/);
        // The client took the values from the object: it asked no getter for them.
        assert.deepEqual(seen.filter((a) => /^GetResp(SNUM|TAC)$/.test(a.command)), [], JSON.stringify(seen));
        assert.match(row(transfer, '轉帳').agent, /AccountTransferEx3 → 0; SNUM \d{8}; TAC [0-9A-F]{16}/);

        // The Ex2 inquiry answers a plain code even here; its values come through the getters.
        await page.goto(site.url('payment.html'));
        await page.waitUntil(() => document.querySelectorAll('#from option').length > 0);
        await answers();
        await page.fill('#pin', DEMO_PIN);
        await page.setChecked('#ex2', true);
        const ex2 = await run(page, '#inquiry');
        assert.ok(ex2.ok, `${ex2.status}\n${JSON.stringify(ex2.rows, null, 1)}`);
        assert.ok(row(ex2, '銀行驗證').verified);
        const plain = (await answers()).find((a) => a.command === 'AccountInquiryEx2');
        assert.equal(plain?.body, '0');
        assert.deepEqual(page.errors, []);
      } finally {
        await ctx.close();
      }
    });

  // The PIN pad needs the agent's test build (ZK_TEST_HOOKS): it reports where
  // each key sits and what it shows, so that real pointer events can type.
  const HOOKS_AGENT = path.join(process.env.ZK_HOOKS_BIN_DIR || path.join(S.REPO, 'build-hooks', 'bin'), 'ZynKolvarAgent');

  test('the PIN pad: the customer types on the random keypad, the bank deciphers and maps it back; a transfer with it',
    async (t) => {
      if (!known.BHOCommon) return t.skip('this agent has no PIN pad yet');
      if (!x) return t.skip('the PIN pad needs Xvfb, openbox and xdotool');
      if (!fs.existsSync(HOOKS_AGENT)) return t.skip('the PIN pad is typed through the test build (build-hooks)');
      const report = path.join(root, 'keys.txt');
      // The test build replaces the agent (a new agent ends the old one); the client finds it again.
      agent = await S.startAgent(deployment.conf, { ...x.env, ZK_TEST_KEY_REPORT: report }, HOOKS_AGENT);
      // The customer's browser has a window on this desktop, so that the PIN
      // pad can stand in front of it. A running Firefox holds its profile:
      // the windowed one has its own.
      const profile = engine === 'firefox' ? trusting.firefoxWindowed : null;
      const windowed = await S.launchBrowser(engine, trusting, { headless: false, env: { DISPLAY: x.display }, profile });
      try {
        await F.pinPadFlow(site, windowed, {
          x, report, engine,
          shot: async (page, name) => {
            if (page) await screenshot(page, name);
            else if (process.env.ZK_SCREENSHOT_DIR && engine === 'chromium') x.screenshot(path.join(process.env.ZK_SCREENSHOT_DIR, `${name}.png`));
          },
        });
      } finally {
        await windowed.close();
      }
    });

  test('the PIN pad in chip mode: readers and accounts from the cards, a wrong PIN and a retry in the same dialog',
    async (t) => {
      if (engine !== 'chromium') return t.skip('the dialog is the agent\'s: Chromium only');
      if (!known.BHOCommon) return t.skip('this agent has no PIN pad yet');
      if (!x) return t.skip('the PIN pad needs Xvfb, openbox and xdotool');
      if (!fs.existsSync(HOOKS_AGENT)) return t.skip('the PIN pad is typed through the test build (build-hooks)');
      const report = path.join(root, 'chip-keys.txt');
      agent = await S.startAgent(deployment.conf, { ...x.env, ZK_TEST_KEY_REPORT: report }, HOOKS_AGENT);
      const windowed = await S.launchBrowser(engine, trusting, { headless: false, env: { DISPLAY: x.display } });
      try {
        const { page } = await site.signedIn(windowed, 'pinpad.html', { accountList: false });
        await page.setChecked('#chip', true);
        fs.rmSync(report, { force: true });
        const done = run(page, '#confirm');
        done.catch(() => {});
        await F.padLayout(report, (k, r) => 2 in r);
        await F.typeOnPad(x, report, 2, '111111');
        await F.pressOk(x, report);
        // The card refuses the PIN: a message over the dialog, which stays open.
        const message = await x.waitWindow('^Norvale銀行$');
        x.key(message, 'Return');
        const { rows, keys } = await F.padLayout(report, (k, r) => 2 in r && 'clear' in k);
        x.click(...rows[2]);
        x.click(...keys.clear);
        await F.typeOnPad(x, report, 2, DEMO_PIN);
        await F.pressOk(x, report);
        const result = await done;
        assert.ok(result.ok, `${result.status}\n${JSON.stringify(result.rows, null, 1)}`);
        assert.match(row(result, '銀行解密').bank, /enciphered password deciphers to a 6-digit PIN/);
        const values = (await page.text('#values')).split(' / ');
        assert.ok([PLAIN, KEYPAD, TODOS, TODOS3].includes(values[0]), `the reader row: ${values[0]}`);
        assert.equal(values[1], '0000012010012345', 'the account row holds the card\'s first account');
        assert.equal(values[2], '••••••');
        assert.match(harness.apduLog(values[0]), /> 00200010/);
      } finally {
        await windowed.close();
      }
    });

  test('the PIN pad in chip mode with a blocked card: the agent says so over the open dialog, the customer cancels, the page gets "not confirmed"',
    async (t) => {
      if (engine !== 'chromium') return t.skip('the dialog is the agent\'s: Chromium only');
      if (!known.BHOCommon) return t.skip('this agent has no PIN pad yet');
      if (!x) return t.skip('the PIN pad needs Xvfb, openbox and xdotool');
      if (!fs.existsSync(HOOKS_AGENT)) return t.skip('the PIN pad is typed through the test build (build-hooks)');
      const report = path.join(root, 'chip-blocked-keys.txt');
      agent = await S.startAgent(deployment.conf, { ...x.env, ZK_TEST_KEY_REPORT: report }, HOOKS_AGENT);
      const windowed = await S.launchBrowser(engine, trusting, { headless: false, env: { DISPLAY: x.display } });
      try {
        const { page } = await site.signedIn(windowed, 'pinpad.html', { accountList: false });
        // The card that the pad chooses, the first reader's (a card of this bank), is blocked now.
        harness.swap(PLAIN, 'demo', { 'pin.tries_left': '0' });
        await page.setChecked('#chip', true);
        fs.rmSync(report, { force: true });
        const done = run(page, '#confirm');
        done.catch(() => {});
        await F.padLayout(report, (k, r) => 2 in r);
        await F.typeOnPad(x, report, 2, DEMO_PIN); // the right PIN: a blocked card refuses it all the same
        await F.pressOk(x, report);
        const message = await x.waitWindow('^Norvale銀行$');
        x.key(message, 'Return');
        // The PIN pad stays open for the customer to cancel.
        const { buttons } = await F.padLayout(report, (k, r, b) => b.cancel && b.window?.enabled);
        x.click(...buttons.cancel.centre);
        const result = await done;
        failedStep(result, '密碼鍵盤', 'BHOCommon', 0x3001403, 'BhoNotConfirmed');
        assert.match(result.status, /已取消/);
        assert.equal(result.rows.some((r) => r.step.startsWith('銀行解密')), false, 'the bank was sent a result');
        assert.match(harness.apduLog(PLAIN), /> 0020001008123456FFFFFFFFFF\n< 6620/);
        assert.deepEqual(page.errors, []);
      } finally {
        await windowed.close();
        harness.swap(PLAIN, 'demo');
        // The agent held the card that was swapped: later tests get a fresh one, with no owner.
        agent = await S.startAgent(deployment.conf, x.env);
      }
    });

  test('the demo pages load without script errors', async () => {
    for (const file of ['index.html', 'pinpad.html', 'transfer.html', 'payment.html', 'upload.html', 'changepin.html']) {
      const { ctx, page } = await openPage(file);
      await page.wait(300);
      assert.deepEqual(page.errors, [], file);
      await ctx.close();
    }
  });
}

for (const name of enginesToRun()) {
  describe(name, () => {
    before(async () => {
      engine = name;
      browser = await S.launchBrowser(name, trusting);
    });
    after(async () => {
      await browser.close();
    });
    flows();
  });
}
