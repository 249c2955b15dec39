// The transaction pages: a record the bank builds, the agent's transaction
// command, and the bank's TAC check.
import { reinsertText } from '/js/zynkolvar.js';
import { agent, bank, ensureSession, stepTable, signedInCard } from '/demo.js';

const $ = (id) => document.getElementById(id);
export const table = stepTable($('steps'));
export const card = await signedInCard($('signin-note'));
for (const a of card?.accounts ?? []) $('from').append(new Option(a, a));

// The card re-insert dialog: its caption and the seconds to pull the card out and put it back.
export const REINSERT_TEXT = reinsertText('交易確認 Confirm the transaction', 60);

/** The PIN: typed on the page (demo) or on the agent's PIN pad, checked by the bank. */
export async function pinFor(session) {
  if (document.querySelector('input[name=pinsrc]:checked').value === 'page') return $('pin').value;
  const { form } = await bank('/api/pinpad/form', { purpose: 'pin' });
  let pin = '';
  await table.step('密碼鍵盤 PIN pad', async () => {
    const r = await agent.pinPad(form, session);
    const v = await bank('/api/pinpad/verify', r);
    pin = r.values[0];
    return { agent: 'BHOCommon → 0', bank: v.verified };
  });
  return pin;
}

export async function runTransaction(kind, label, extra) {
  const session = await ensureSession(table);
  const pin = await pinFor(session);
  const tx = (await table.step('銀行交易資料 Bank record', async () => {
    const p = await bank('/api/tx/prepare', { kind, fromAccount: $('from').value, amount: $('amount').value, ...extra() });
    return { agent: '—', bank: [`record ${p.recordText}`], p };
  })).p;
  const result = (await table.step(label, async () => {
    const r = await agent[kind]({
      reader: tx.reader, record: tx.record, time: tx.time, pin, expectedSerial: tx.expectedSerial, session,
      dialogText: $('reinsert').checked ? REINSERT_TEXT : undefined,
    });
    return { agent: `${r.command} → 0; SNUM ${r.snum}; TAC ${r.tac}; time ${r.time}; account ${r.account}`, r };
  })).r;
  await table.step('銀行驗證 TAC', async () => {
    const v = await bank('/api/tx/verify', { id: tx.id, snum: result.snum, tac: result.tac, encTac: result.encTac, account: result.account });
    return { agent: '—', bank: v.verified };
  });
}
