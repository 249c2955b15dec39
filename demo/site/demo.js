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
 * The bank answers only a browser that opened it through the link with this
 * run's key (which left an HttpOnly cookie); otherwise the page says how to.
 */
function noteMissingKey(answer) {
  if (!answer.needsKey || document.getElementById('key-note')) return;
  const note = document.createElement('p');
  note.id = 'key-note';
  note.className = 'note';
  note.textContent = '請從示範銀行啟動時印出的連結（…/enter?key=…）開啟本頁。 ' +
    'Open the demo bank through the link it printed when it started (…/enter?key=…): it answers no other browser.';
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
