// What every demo page shares: the agent client, the bank server's API, the
// session key, and the table that shows each step with what the agent
// answered and what the bank server verified.
import { ZynKolvar, ZynKolvarError } from '/js/zynkolvar.js';

const trace = [];
export const agent = new ZynKolvar({
  onExchange: (x) => {
    trace.push(x);
    if (trace.length > 200) trace.shift();
  },
});

/**
 * The bank answers only a browser that opened it through one of the links it
 * printed (which left an HttpOnly cookie with an access key); otherwise the
 * page says how to get one.
 */
function noteMissingKey(answer) {
  if (!answer.needsKey || document.getElementById('key-note')) return;
  const note = document.createElement('p');
  note.id = 'key-note';
  note.className = 'note';
  note.textContent = '請從示範銀行印出的連結（…/enter?token=…）開啟本頁；每個連結只能使用一次，在示範銀行的終端機按 Enter 可取得新連結。 ' +
    'Open the demo bank through a link it printed (…/enter?token=…): it answers no other browser. Each link works once; ' +
    'press Enter where the demo bank runs for another.';
  document.querySelector('main')?.prepend(note);
}

/** Calls the bank server; resolves with its answer, throws its error text. */
export async function bank(path, body = {}) {
  const r = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    credentials: 'same-origin',
  });
  const answer = await r.json();
  noteMissingKey(answer);
  if (!answer.ok) throw new Error(`銀行 Bank: ${answer.error}`);
  return answer;
}

export async function bankState() {
  const r = await fetch('/api/state', { credentials: 'same-origin' });
  const answer = await r.json();
  noteMissingKey(answer);
  return answer;
}

/**
 * The session values for requests to the agent; runs the key exchange when
 * the bank has none yet or this page has not yet seen the bank accept the
 * agent (the client sends a PIN only to an agent the bank accepted).
 */
export async function ensureSession(ui, { fresh = false } = {}) {
  const state = await bankState();
  if (state.session && !fresh && agent.authenticatedPort !== null) {
    await ui.step('安全通道 Session key', async () => {
      await agent.verifySessionKey(state.session);
      return { agent: 'VerifySessionKeyHash → 0', bank: ['the session key from sign-in is still accepted'] };
    });
    return state.session;
  }
  let session = null;
  await ui.step('安全通道 Session key', async () => {
    const rn1 = await bank('/api/key/start');
    const answer = await agent.exchangeKey(rn1);
    let done;
    try {
      done = await bank('/api/key/finish', answer);
    } catch (e) {
      agent.rejectSession();
      throw e;
    }
    agent.acceptSession();
    session = done.session;
    return {
      agent: `VerifyRN1andGenerateRN2 → 0; SessionKeyHash ${answer.sessionKeyHash}`,
      bank: done.verified,
    };
  });
  return session;
}

function describeError(e) {
  if (e instanceof ZynKolvarError) {
    return `${e.command || '元件 Agent'}: ${e.name}${e.code !== null ? ` (${e.code}, 0x${(e.code >>> 0).toString(16)})` : ''} ${e.meaning}`;
  }
  return String(e.message || e);
}

/**
 * What to tell the customer about a code the card or the agent gave, from
 * the code's low bits whatever the step (docs/page-developers.md, Errors).
 */
export function customerAdvice(e) {
  if (!(e instanceof ZynKolvarError) || typeof e.code !== 'number') return '';
  const reason = e.code & 0xffffff;
  if (reason === 0x1203) return '卡片密碼輸入錯誤已達三次，請洽各分行辦理卡片解除鎖定 The PIN is blocked: the card must be unlocked at a branch.';
  if (reason === 0x1206) return '卡片密碼輸入有誤 Wrong PIN: please enter it again.';
  if ((reason & 0xfffff0) === 0x63c0) return `卡片密碼輸入有誤，尚可輸入 ${reason & 0xf} 次 Wrong PIN: ${reason & 0xf} tries left.`;
  if (reason === 0x1403) return '已取消，未確認 Cancelled: not confirmed (on the reader\'s keypad or in the agent\'s window).';
  return '';
}

/** The step table of a page. */
export function stepTable(element) {
  const body = element.querySelector('tbody');
  return {
    clear() {
      body.textContent = '';
    },
    /** Runs fn; fn resolves with { agent: text, bank: [texts] }; a failure stops the caller. */
    async step(name, fn) {
      const row = document.createElement('tr');
      row.dataset.step = name;
      row.dataset.state = 'running';
      const cells = [name, '…', ''].map((t) => {
        const td = document.createElement('td');
        td.textContent = t;
        row.appendChild(td);
        return td;
      });
      body.appendChild(row);
      try {
        const result = (await fn()) ?? {};
        cells[1].textContent = result.agent ?? '';
        const checks = result.bank ?? [];
        cells[2].textContent = checks.length ? checks.map((c) => '✔ ' + c).join('\n') : '—';
        row.dataset.state = 'ok';
        row.dataset.verified = String(checks.length > 0);
        return result;
      } catch (e) {
        cells[1].textContent = describeError(e);
        cells[2].textContent = '✘';
        row.dataset.state = 'error';
        row.dataset.error = e instanceof ZynKolvarError ? String(e.code ?? e.name) : 'bank';
        throw e;
      }
    },
  };
}

/** Runs a page action: clears the table, runs the steps, marks the page done or failed. */
export function action(button, table, status, steps) {
  button.addEventListener('click', async () => {
    button.disabled = true;
    table.clear();
    status.dataset.state = 'running';
    status.textContent = '處理中… Working…';
    try {
      await steps();
      status.dataset.state = 'ok';
      status.textContent = '完成 Done';
    } catch (e) {
      status.dataset.state = 'error';
      status.textContent = '失敗 Failed: ' + describeError(e);
      const advice = customerAdvice(e);
      if (advice) {
        const line = document.createElement('span');
        line.id = 'advice';
        line.textContent = advice;
        status.append(document.createElement('br'), line);
      }
    } finally {
      button.disabled = false;
    }
  });
}

/** The signed-in card, or a note that sends the customer to the sign-in page. */
export async function signedInCard(note) {
  const state = await bankState();
  if (!state.card) {
    note.hidden = false;
    return null;
  }
  return state.card;
}

export function mask(text) {
  return String(text).replace(/./g, '•');
}
