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

/**
 * The PIN arguments of a transaction: the PIN typed on the page (demo), or
 * the PIN typed on the agent's PIN pad, which the page never sees in clear:
 * the bank deciphers it and answers its transport form. kind: the mask to use
 * ('inquiry' uses the card serial number, the others the SessionKey text).
 */
export async function pinFor(session) {
  const source = document.querySelector('input[name=pinsrc]:checked').value;
  if (source === 'page') {
    const pin = $('pin').value;
    return () => ({ pin });
  }
  if (source === 'keypad') {
    // The customer types the PIN on the keypad of the signed-in card's reader; the Snd commands follow.
    await table.step('讀卡機鍵盤密碼 Keypad PIN', async () => {
      // A transaction closes its own connection when done: connect again (the PIN is verified on the page's connection).
      await agent.connectCard(card.reader);
      await agent.verifyPinOnReader();
      return { agent: `ConnectCard → 0; VerifyPINSnd → 0 (PIN typed on the keypad of ${card.reader})` };
    });
    return () => ({ pinOnReader: true });
  }
  const { form } = await bank('/api/pinpad/form', { purpose: 'pin' });
  let transport = null;
  await table.step('密碼鍵盤 PIN pad', async () => {
    const r = await agent.pinPad(form, session);
    const v = await bank('/api/pinpad/verify', r);
    transport = v.transportPin;
    return { agent: `BHOCommon → 0; encPwd ${r.encPwd.length / 2} bytes`, bank: v.verified };
  });
  return (kind) => ({ pin: kind === 'inquiry' ? transport.serial : transport.sessionKey, pinIsTransport: true });
}

export async function runTransaction(kind, label, extra) {
  const session = await ensureSession(table);
  const pinArgs = await pinFor(session);
  const tx = (await table.step('銀行交易資料 Bank record', async () => {
    const p = await bank('/api/tx/prepare', { kind, fromAccount: $('from').value, amount: $('amount').value, ...extra() });
    return { agent: '—', bank: [`record ${p.recordText}`], p };
  })).p;
  const result = (await table.step(label, async () => {
    const r = await agent[kind]({
      reader: tx.reader, record: tx.record, time: tx.time, ...pinArgs(kind), expectedSerial: tx.expectedSerial, session,
      dialogText: $('reinsert').checked ? REINSERT_TEXT : undefined,
      withoutSession: kind === 'inquiry' && !!$('ex2')?.checked,
    });
    return { agent: `${r.command} → 0; SNUM ${r.snum}; TAC ${r.tac}; time ${r.time}; account ${r.account}`, r };
  })).r;
  await table.step('銀行驗證 TAC', async () => {
    // An Ex2 inquiry answers no enciphered TAC (GetRespData keeps an earlier command's data).
    const encTac = result.command.endsWith('Ex2') ? undefined : result.encTac;
    const v = await bank('/api/tx/verify', { id: tx.id, snum: result.snum, tac: result.tac, encTac, account: result.account });
    return { agent: '—', bank: v.verified };
  });
}
