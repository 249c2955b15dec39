// The page client against stub agents: request building, port discovery,
// the one-at-a-time queue, time-outs, and answers turned into values and errors.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import {
  ZynKolvar, ZynKolvarError, FormDescription, parseList, splitAnswer, parseAgentJson, transportPin, describeCode,
  reinsertText,
} from '../zynkolvar.js';
import { generate, CATALOGUE, PCSC_HEADER, OUTPUT } from '../tools/gen_return_codes.js';
import fs from 'node:fs';
import { StubAgent, ECHO, rawParams, freePort } from './support/stub_agent.js';

const PAGE = 'http://www.zyn-demo.localhost:8080/demo/signin.html?step=1';
const SESSION = { sessionKey: 'AB'.repeat(128), sessionKeyHash: 'CD'.repeat(20) };

const stubs = [];
afterEach(async () => {
  while (stubs.length) await stubs.pop().close();
});

async function stub(handler) {
  const s = new StubAgent(handler);
  await s.listen();
  stubs.push(s);
  return s;
}

/** A stub that identifies itself and answers commands from a table (command -> body or function). */
function agentHandler(table = {}) {
  return (req) => {
    if (req.command === 'AtmEcho') return ECHO;
    const entry = table[req.command];
    if (typeof entry === 'function') return entry(req);
    return entry ?? '0';
  };
}

function client(ports, extra = {}) {
  return new ZynKolvar({ pageUrl: PAGE, scheme: 'http', ports, storage: null, probeTimeoutMs: 300, ...extra });
}

const RN1 = { encryptedRn1: 'AA'.repeat(128), signature: 'BB'.repeat(128) };

/** The key exchange with the bank's confirmation: PIN and transaction commands may go to that port. */
async function authenticated(zk) {
  await zk.exchangeKey(RN1);
  zk.acceptSession();
  return zk;
}

describe('requests', () => {
  test('a0 is the page address as it stands, the other arguments percent-encoded, the path before "?"', async () => {
    const agent = await stub(agentHandler());
    const zk = await authenticated(client([agent.port], { pageUrl: PAGE + '&x=1 2#frag' }));
    await zk.call('mth', 'VerifyPIN', ['12 34+&%中', 7]);
    const target = agent.requests.at(-1).target;
    assert.ok(target.startsWith('/ZynKolvar?a0=http://www.zyn-demo.localhost:8080/demo/signin.html?step=1%26x=1%202&'),
      target);
    assert.deepEqual(rawParams(target).slice(1), [
      ['a1', 'mth'], ['a2', 'VerifyPIN'], ['a3', '12%2034%2B%26%25%E4%B8%AD'], ['a4', '7']]);
  });

  test('arguments the agent cannot take are refused before anything is sent', async () => {
    const agent = await stub(agentHandler());
    const zk = await authenticated(client([agent.port]));
    for (const [args, pattern] of [
      [['😀'], /Basic Multilingual Plane/],
      [Array(18).fill('x'), /at most 17 arguments/],
      [[{}], /string or a number/],
    ]) {
      await assert.rejects(zk.call('mth', 'VerifyPIN', args), (e) => e instanceof ZynKolvarError &&
        e.name === 'BadArgument' && pattern.test(e.message));
    }
    assert.ok(!agent.commands().includes('VerifyPIN'));
  });
});

describe('finding the agent', () => {
  test('the first identified answer wins; other services and closed ports are passed over', async () => {
    const closed = await freePort();
    const other = await stub(() => 'hello');
    const slow = await stub(async (req) => {
      await new Promise((r) => setTimeout(r, 200));
      return req.command === 'AtmEcho' ? ECHO : '0';
    });
    const fast = await stub(agentHandler());
    const zk = client([closed, other.port, slow.port, fast.port]);
    assert.equal(await zk.findAgent(), fast.port);
    assert.equal(zk.port, fast.port);
  });

  test('no agent on any port: AgentNotFound', async () => {
    const silent = await stub(() => null);
    const zk = client([await freePort(), silent.port]);
    const started = Date.now();
    await assert.rejects(zk.echo(), (e) => e.name === 'AgentNotFound');
    assert.ok(Date.now() - started < 2000, 'probes run in parallel with their short time-out');
  });

  test('the port is remembered (in storage too) and found again after the agent moves', async () => {
    const first = await stub(agentHandler({ GetAPIVersion: '1.0.0.9' }));
    const second = await stub(agentHandler({ GetAPIVersion: '1.0.0.9', VerifyPIN: '0' }));
    const saved = new Map();
    const storage = { getItem: (k) => saved.get(k) ?? null, setItem: (k, v) => saved.set(k, v), removeItem: (k) => saved.delete(k) };
    const zk = client([first.port, second.port], { storage });
    // Only the first answers at the start.
    const secondPort = second.port;
    await second.close();
    stubs.splice(stubs.indexOf(second), 1);
    assert.equal(await zk.apiVersion(), '1.0.0.9');
    assert.equal(await zk.apiVersion(), '1.0.0.9');
    assert.equal(first.commands().filter((c) => c === 'AtmEcho').length, 1, 'no second discovery');
    assert.equal(saved.get('zynkolvar.port'), String(first.port));
    assert.equal(new ZynKolvar({ pageUrl: PAGE, scheme: 'http', ports: [first.port, secondPort], storage }).port,
      first.port);

    // The agent restarts on the other port.
    await first.close();
    stubs.splice(stubs.indexOf(first), 1);
    const moved = await stub(agentHandler({ GetAPIVersion: '1.0.0.9', VerifyPIN: '0' }));
    await moved.server.close();
    await moved.listen(secondPort);
    assert.equal(await zk.apiVersion(), '1.0.0.9', 'a getter is repeated on the new port');
    assert.equal(zk.port, secondPort);
    assert.equal(saved.get('zynkolvar.port'), String(secondPort));
  });

  test('a command that must not run twice is not repeated after the agent moved', async () => {
    const first = await stub(agentHandler());
    const zk = client([first.port, 0]);
    await zk.findAgent();
    await first.close();
    stubs.splice(stubs.indexOf(first), 1);
    const moved = await stub(agentHandler());
    zk.ports = [first.port, moved.port];
    await assert.rejects(zk.connectCard('R'), (e) => e.name === 'AgentUnreachable' && /not repeated/.test(e.message));
    assert.equal(zk.port, moved.port);
    assert.ok(!moved.commands().includes('ConnectCard'));
  });
});

describe('the PIN and the session values go only to the authenticated agent', () => {
  // A program that took a lower port answers AtmEcho like the agent but takes
  // part in nothing else (here: a text, a code of its own, or 0 to every command).
  function impostor(answer) {
    return (req) => (req.command === 'AtmEcho' ? ECHO : answer);
  }
  const CLEAR_DATA = '0011223344556677';
  const PIN_COMMANDS = ['VerifyPIN', 'VerifyPINSnd', 'ChangePIN', 'ChangePINSnd', 'BHOCommon', 'AccountTransferEx3',
    'AccountInquiryEx2', 'WriteRecordWithSNUMTACProc', 'VerifySessionKeyHash', 'DESEncipher', 'DESDecipher',
    'FileTransfer'];

  // Every method that sends a PIN, the session values or data for the
  // session cipher, and the same commands through call(), in any letter case.
  function pinCalls(zk) {
    const form = new FormDescription({ timeout: 1 }).row({ label: 'PIN', type: 5 });
    return [
      () => zk.verifyPin('123456'), () => zk.verifyPinOnReader(), () => zk.changePin('R', '123456', '654321'),
      () => zk.changePinOnReader('R'), () => zk.pinPad(form, SESSION), () => zk.transfer(transferParams()),
      () => zk.inquiry({ ...transferParams({ withoutSession: true, session: undefined }),
        record: { a4: '2501', a5: '99800000', a6: '0000012010012345' } }),
      () => zk.writeRecord({ reader: 'R', encryptedRecord: 'ABCDEF01', pin: '123456', session: SESSION }),
      () => zk.verifySessionKey(SESSION), () => zk.desEncipher(SESSION, CLEAR_DATA),
      () => zk.desDecipher(SESSION, CLEAR_DATA), () => zk.fileTransfer(SESSION),
      () => zk.call('mth', 'VerifyPIN', ['123456']),
    ];
  }
  const RAW_CALLS = [
    ['mth', 'verifypin', ['123456']], ['mth', 'VERIFYPIN', ['123456']], ['mth', 'vErIfYpInSnd', []],
    ['mth', 'changepin', ['R', '123456', '654321', '', 0]], ['mth', 'desencipher', [SESSION.sessionKeyHash, SESSION.sessionKey, 8, CLEAR_DATA]],
    ['mth', 'VerifySessionKeyHashX', [SESSION.sessionKey, SESSION.sessionKeyHash]], ['mth', 'bhocommon', ['x', SESSION.sessionKeyHash, SESSION.sessionKey]],
    ['mth', 'writerecordwithsnumtacproc', ['R', 'ABCDEF01', '', 0, '', SESSION.sessionKeyHash, SESSION.sessionKey, 0, '123456']],
    ['mth', 'fileTRANSFER', [SESSION.sessionKeyHash, SESSION.sessionKey]],
    ['get', 'VerifyPIN', ['123456']], ['set', 'DESDecipher', [SESSION.sessionKeyHash]],
  ];

  /** Requests that carry a PIN, the session values or the clear data, or name a guarded command in any case. */
  function secretsIn(stubAgent) {
    return stubAgent.requests.filter((r) => PIN_COMMANDS.some((c) => r.command.toLowerCase().startsWith(c.toLowerCase())) ||
      r.args.some((a) => ['123456', SESSION.sessionKey, SESSION.sessionKeyHash, CLEAR_DATA].some((v) => a.includes(v))))
      .map((r) => r.target);
  }

  test('before the bank accepted a key exchange, every PIN, PIN pad and transaction command is refused unsent', async () => {
    const agent = await stub(agentHandler());
    const zk = client([agent.port]);
    await zk.findAgent();
    const calls = [...pinCalls(zk), ...RAW_CALLS.map(([mode, command, args]) => () => zk.call(mode, command, args))];
    for (const run of calls) {
      await assert.rejects(run(), (e) => e instanceof ZynKolvarError && e.name === 'AgentNotAuthenticated' &&
        /acceptSession/.test(e.message));
    }
    await zk.exchangeKey(RN1);
    await assert.rejects(zk.verifyPin('123456'), (e) => e.name === 'AgentNotAuthenticated', 'exchanged, not yet accepted');
    await assert.rejects(zk.call('mth', 'verifypin', ['123456']), (e) => e.name === 'AgentNotAuthenticated');
    assert.deepEqual(secretsIn(agent), []);
    assert.deepEqual(await zk.readerNames(), ['0'], 'reads need no authentication');
    assert.throws(() => client([agent.port]).acceptSession(), (e) => e.name === 'BadArgument');
  });

  test('an impostor on a lower port is passed over by the exchange and never sees the PIN', async () => {
    for (const answer of ['Not Found', '4097', '0']) {
      const fake = await stub(impostor(answer));
      const agent = await stub(agentHandler({ GetEncryptRN2: 'E2', GetEncryptHashRN2: 'H2', GetSessionKeyHash: 'KH' }));
      const [low, high] = fake.port < agent.port ? [fake, agent] : [agent, fake];
      const zk = client([low.port, high.port]);
      let answered = await zk.exchangeKey(RN1);
      if (low === fake && answer === '0') {
        // It plays along: only the bank's check of RN2 can tell, and refuses it.
        assert.equal(zk.port, fake.port);
        zk.rejectSession();
        answered = await zk.exchangeKey(RN1);
      }
      assert.deepEqual(answered, { encryptRN2: 'E2', encryptHashRN2: 'H2', sessionKeyHash: 'KH' }, `impostor answers ${answer}`);
      assert.equal(zk.acceptSession(), agent.port);
      assert.equal(zk.authenticatedPort, agent.port);
      for (const run of pinCalls(zk)) await run();
      for (const [mode, command, args] of RAW_CALLS) await zk.call(mode, command, args);
      assert.deepEqual(secretsIn(fake), [], `impostor answers ${answer}`);
      assert.equal(secretsIn(agent).length, PIN_COMMANDS.length + 1 + RAW_CALLS.length);
      await fake.close();
      await agent.close();
      stubs.splice(0, stubs.length);
    }
  });

  test('after the agent restarts, the PIN waits for a new key exchange', async () => {
    const agent = await stub(agentHandler());
    const port = agent.port;
    const zk = await authenticated(client([port]));
    await zk.verifyPin('123456');
    await agent.close();
    stubs.splice(stubs.indexOf(agent), 1);
    const again = await stub(agentHandler());
    await again.server.close();
    await again.listen(port);
    // The restart is seen by the PIN command itself: not repeated, and no longer trusted.
    await assert.rejects(zk.verifyPin('123456'), (e) => e.name === 'AgentNotAuthenticated' && /restarted/.test(e.message));
    assert.equal(zk.authenticatedPort, null);
    await assert.rejects(zk.verifyPin('123456'), (e) => e.name === 'AgentNotAuthenticated');
    assert.ok(!again.commands().includes('VerifyPIN'));
    // Or by any other call that has to look for the agent again.
    await authenticated(zk);
    await again.close();
    stubs.splice(stubs.indexOf(again), 1);
    const third = await stub(agentHandler({ GetAPIVersion: '1.0.0.9' }));
    await third.server.close();
    await third.listen(port);
    assert.equal(await zk.apiVersion(), '1.0.0.9');
    await assert.rejects(zk.verifyPin('123456'), (e) => e.name === 'AgentNotAuthenticated');
    await authenticated(zk);
    await zk.verifyPin('123456');
    assert.deepEqual(third.commands().filter((c) => c === 'VerifyPIN'), ['VerifyPIN']);
  });

  /** The exchange with the bank's verdict: it accepts only the agent's port. */
  async function authenticateAt(zk, agentPort) {
    for (let i = 0; i < 3 && zk.authenticatedPort === null; i++) {
      await zk.exchangeKey(RN1);
      if (zk.port === agentPort) zk.acceptSession();
      else zk.rejectSession();
    }
    assert.equal(zk.authenticatedPort, agentPort);
  }

  test('after the agent went away, no PIN, session key or cipher data goes to the port that answers instead', async () => {
    const fake = await stub(impostor('0'));
    const agent = await stub(agentHandler());
    const zk = client([fake.port, agent.port]);
    await authenticateAt(zk, agent.port);
    await zk.desEncipher(SESSION, CLEAR_DATA);
    await agent.close();
    stubs.splice(stubs.indexOf(agent), 1);
    // The first finds the port closed, the others are refused unsent; a read
    // in between finds the stand-in, which is no reason to trust it.
    const calls = [...pinCalls(zk), ...RAW_CALLS.map(([mode, command, args]) => () => zk.call(mode, command, args))];
    for (const [i, run] of calls.entries()) {
      if (i === 3) assert.deepEqual(await zk.readerNames(), ['0']);
      await assert.rejects(run(), (e) => e.name === 'AgentNotAuthenticated', `call ${i}`);
    }
    assert.equal(zk.port, fake.port);
    assert.equal(zk.authenticatedPort, null);
    assert.deepEqual(secretsIn(fake), []);
  });

  test('whenever the client looks for the agent again, or its port does not answer, the acceptance ends', async () => {
    // Each way leaves the agent on (or back on) the same port: only a new
    // exchange makes it trusted again.
    const cases = [
      ['findAgent({ force: true })', async (zk) => assert.equal(await zk.findAgent({ force: true }), zk.port)],
      ['findAgent() when the port did not answer AtmEcho in time', async (zk, agent) => {
        agent.holdEcho = true;
        assert.equal(await zk.findAgent(), agent.port);
      }],
      ['a command that timed out there', async (zk, agent) => {
        agent.holdPin = true;
        await assert.rejects(zk.verifyPin('123456'), (e) => e.name === 'Timeout' && /key exchange again/.test(e.message));
      }],
      ['a getter that found the port closed, with the agent back on it', async (zk, agent) => {
        agent.server.closeAllConnections();
        await new Promise((r) => agent.server.close(r));
        await agent.listen(agent.port);
        assert.equal(await zk.apiVersion(), '0');
      }],
    ];
    for (const [what, trigger] of cases) {
      const agent = await stub((req) => {
        if (req.command === 'AtmEcho' && agent.holdEcho) {
          agent.holdEcho = false;
          return null;
        }
        if (req.command === 'VerifyPIN' && agent.holdPin) return null;
        return req.command === 'AtmEcho' ? ECHO : '0';
      });
      const zk = await authenticated(client([agent.port], { timeouts: { pin: 150 } }));
      await trigger(zk, agent);
      agent.holdPin = false;
      const pins = agent.commands().filter((c) => c === 'VerifyPIN').length;
      assert.equal(zk.authenticatedPort, null, what);
      await assert.rejects(zk.verifyPin('123456'), (e) => e.name === 'AgentNotAuthenticated', what);
      await assert.rejects(zk.call('mth', 'verifypin', ['123456']), (e) => e.name === 'AgentNotAuthenticated', what);
      assert.equal(agent.commands().filter((c) => c === 'VerifyPIN').length, pins, `${what}: nothing sent after it`);
      await authenticated(zk);
      await zk.verifyPin('123456');
      await agent.close();
      stubs.splice(stubs.indexOf(agent), 1);
    }
  });

  test('an exchange is accepted only while the client has not looked for the agent since', async () => {
    const agent = await stub(agentHandler());
    const zk = client([agent.port]);
    await zk.exchangeKey(RN1);
    await zk.findAgent({ force: true });
    assert.throws(() => zk.acceptSession(), (e) => e.name === 'AgentNotAuthenticated' && /exchange again/.test(e.message));
    assert.equal(zk.authenticatedPort, null);
    await zk.exchangeKey(RN1);
    assert.equal(zk.acceptSession(), agent.port);
  });
});

describe('queue and time-outs', () => {
  test('calls run one at a time, in the order they were made', async () => {
    const agent = await stub(async (req) => {
      if (req.command === 'AtmEcho') return ECHO;
      await new Promise((r) => setTimeout(r, 20));
      return req.command === 'GetLastError' ? '0' : 'v' + req.args[0];
    });
    const zk = client([agent.port]);
    await zk.findAgent();
    const results = await Promise.all([1, 2, 3, 4, 5].map((i) => zk.call('get', 'GetRespData', [i])));
    assert.deepEqual(results, ['v1', 'v2', 'v3', 'v4', 'v5']);
    assert.equal(agent.maxActive, 1);
  });

  test('each family has its own time-out; a failed call does not stop the queue', async () => {
    const agent = await stub((req) => (req.command === 'AtmEcho' ? ECHO : req.command === 'VerifyPIN' ? null
      : req.command === 'VerifyRN1andGenerateRN2' ? '0' : '2'));
    const zk = await authenticated(client([agent.port], { timeouts: { pin: 150, identification: 5000 } }));
    const started = Date.now();
    const pin = zk.verifyPin('123456');
    const flag = zk.versionFlag();
    await assert.rejects(pin, (e) => e.name === 'Timeout' && e.command === 'VerifyPIN' && e.family === 'pin');
    assert.ok(Date.now() - started < 1500);
    assert.equal(await flag, 2);
  });
});

describe('answers', () => {
  test('non-zero codes become errors with the name and meaning of their family', async () => {
    const agent = await stub(agentHandler({
      VerifyPIN: '100667907', // 0x6001203
      ConnectCard: '4354',
      DESEncipher: '4097',
      VerifySessionKeyHash: String(0x1306),
    }));
    const zk = await authenticated(client([agent.port]));
    const cases = [
      [() => zk.verifyPin('111111'), 0x6001203, 'VerifyPinBlocked'],
      [() => zk.connectCard('Generic Smart Card Reader 00 00'), 4354, 'OwnedByOtherBrowser'],
      [() => zk.desEncipher(SESSION, '00'), 4097, 'BadParameter'],
      [() => zk.verifySessionKey(SESSION), 0x1306, 'KeyHashMismatch'],
    ];
    for (const [run, code, name] of cases) {
      await assert.rejects(run(), (e) => e instanceof ZynKolvarError && e.code === code && e.name === name &&
        e.meaning.length > 0, name);
    }
    assert.deepEqual(describeCode(0x06006983, 'VerifyPIN'),
      { code: 0x06006983, name: 'CardStatus', meaning: 'step 6: the card answered 6983', step: 6 });
    assert.equal(describeCode(0x1304).name, 'Rn1SignatureBad');
    // 6620 is the PIN entered wrongly three times, 6608 a wrong one.
    for (const [code, command, name] of [[0x8001203, 'ChangePIN', 'ChangePinBlocked'], [0x9001203, 'AccountTransferEx3', 'TxPinBlocked'],
      [0x1203, 'WriteRecordWithSNUMTACProc', 'PinBlocked'], [0x5001206, 'VerifyPIN', 'VerifyPinWrong']]) {
      assert.equal(describeCode(code, command).name, name);
    }
    assert.match(describeCode(0x6001203, 'VerifyPIN').meaning, /6620/);
    assert.match(describeCode(0x1203).meaning, /three times/);
    // One value, two operations: the command that answered tells them apart.
    assert.equal(describeCode(0x2001002, 'VerifyPIN').name, 'VerifyPinBadLength');
    assert.equal(describeCode(0x2001002, 'ChangePINSnd').name, 'ChangePinBadLength');
    assert.match(describeCode(0x2001002).meaning, /subVerifyPIN.*; or subChangePIN/);
    assert.equal(describeCode(0x80100069 | 0).name, 'RemovedCard');
    assert.equal(describeCode(999, 'FileTransfer').name, 'FileTooLarge');
    assert.equal(describeCode(123456789).name, 'Unknown');
  });

  test('the code table is generated from the agent\'s code catalogue and up to date', () => {
    const text = generate(fs.readFileSync(CATALOGUE, 'utf8'), fs.readFileSync(PCSC_HEADER, 'utf8'));
    assert.equal(fs.readFileSync(OUTPUT, 'utf8'), text, 'run node clients/js/tools/gen_return_codes.js');
  });

  test('an empty getter answer fetches the code it kept in lastError', async () => {
    const agent = await stub(agentHandler({ GetReaderName: '', GetLastError: '4353', ListReaders: '0', GetReaderNumber: '3' }));
    const zk = client([agent.port]);
    await assert.rejects(zk.listReaders(), (e) => e.code === 4353 && e.name === 'NoReader' && e.command === 'GetReaderName');
  });

  test('lists become arrays and composite reads stay together in the queue', async () => {
    const agent = await stub(agentHandler({
      ListReadersOnly: 'Generic Smart Card Reader 00 00;ACS ACR83U 00 00;',
      ListEF1001AccountString: '0000012010012345;0000012010076543;;',
      QuiryEF0001: '0',
      GetEF0001Issuer: '99800000', GetEF0001Account: '00000001201001234500', GetEF0001SerialNo: '01',
      GetEF0001ExpireDate: '20301231', GetEF0001HolderID: '41313233343536373839', GetEF0001BornDate: '19900101',
    }));
    const zk = client([agent.port]);
    const [readers, holder, accounts] = await Promise.all([zk.readerNames(), zk.holder(), zk.accounts()]);
    assert.deepEqual(readers, ['Generic Smart Card Reader 00 00', 'ACS ACR83U 00 00']);
    assert.deepEqual(accounts, ['0000012010012345', '0000012010076543']);
    assert.deepEqual(holder, { issuer: '99800000', account: '00000001201001234500', serialNo: '01',
      expireDate: '20301231', holderId: '41313233343536373839', bornDate: '19900101' });
    const cmds = agent.commands().filter((c) => c !== 'AtmEcho');
    assert.deepEqual(cmds.slice(1, 8), ['QuiryEF0001', 'GetEF0001Issuer', 'GetEF0001Account', 'GetEF0001SerialNo',
      'GetEF0001ExpireDate', 'GetEF0001HolderID', 'GetEF0001BornDate']);
    assert.deepEqual(parseList('A;;B;;'), ['A', '', 'B']);
    assert.deepEqual(splitAnswer('ZYNKolvar497034827;;ABC'), ['ZYNKolvar497034827', 'ABC']);
  });

  test('the JSON forms the agent writes for Internet Explorer become objects', async () => {
    const tx = '{ "rtnCode":0, "respSNUM":"00000007", "respTAC":"F0DB338D2F9E2DED",  "respTime":"20261220233000",  ' +
      '"issuer":"99800000" ,  "remark":"4E4F",  "account":"0000012010012345", "clearInfo":"", "encInfo":""}';
    const file = '{ "rtnCode": 0, "clearFileLength": 5, "clearFileName":"/tmp/a \\"b\\".txt",  "encFileName":"QUJD",  "rspData":"WFla"}';
    // The PIN pad's answer with a free-text row holding a quote and a backslash.
    const pad = '{ "rtnCode":0, "respData":"x\\"y\\\\z;;;;", "encRspData":"00FF",  "encPwd":"" }';
    assert.deepEqual(parseAgentJson(pad), { rtnCode: 0, respData: 'x"y\\z;;;;', encRspData: '00FF', encPwd: '' });
    // Written without escaping, a value still runs to its closing quote.
    assert.equal(parseAgentJson('{ "rtnCode": 0, "clearFileName":"/tmp/a "b".txt",  "encFileName":"QUJD"}').clearFileName,
      '/tmp/a "b".txt');
    assert.deepEqual(parseAgentJson(tx), { rtnCode: 0, respSNUM: '00000007', respTAC: 'F0DB338D2F9E2DED',
      respTime: '20261220233000', issuer: '99800000', remark: '4E4F', account: '0000012010012345', clearInfo: '', encInfo: '' });
    assert.deepEqual(parseAgentJson(file), { rtnCode: 0, clearFileLength: 5, clearFileName: '/tmp/a "b".txt',
      encFileName: 'QUJD', rspData: 'WFla' });
    assert.deepEqual(parseAgentJson('{ "rtnCode":4355}'), { rtnCode: 4355 });
    assert.equal(parseAgentJson('0'), null);

    const agent = await stub(agentHandler({ AccountTransferEx3: tx, GetRespData: 'ENC', FileTransfer: '{ "rtnCode":4354 }' }));
    const zk = await authenticated(client([agent.port]));
    const result = await zk.transfer(transferParams());
    assert.equal(result.tac, 'F0DB338D2F9E2DED');
    assert.equal(result.time, '20261220233000');
    assert.equal(result.encTac, 'ENC');
    assert.ok(!agent.commands().includes('GetRespTAC'), 'the values came from the JSON answer');
    await assert.rejects(zk.fileTransfer(SESSION), (e) => e.code === 4354 && e.name === 'OwnedByOtherBrowser');
  });
});

function transferParams(extra = {}) {
  return {
    reader: 'Generic Smart Card Reader 00 00',
    record: { a4: '2521', a5: '99800000', a6: '99800000', a7: '00000000100000', a8: '0000012010012345', a9: '0000013010098765' },
    time: '20261220233000', pin: '123456', expectedSerial: '9980012345678901', session: SESSION, ...extra,
  };
}

describe('command families', () => {
  test('transactions carry their arguments in the positions of each command', async () => {
    const agent = await stub(agentHandler({ GetRespSNUM: '00000001', GetRespTAC: 'AA', GetRespData: 'EE' }));
    const zk = await authenticated(client([agent.port]));
    const pin = transportPin('123456', SESSION.sessionKey);
    const reader = 'Generic Smart Card Reader 00 00';
    const serial = '9980012345678901';
    const rec = transferParams().record;
    const H = SESSION.sessionKeyHash;
    const K = SESSION.sessionKey;
    const t = '20261220233000';
    const payment = { a4: '2541', a5: '99800000', a6: '00000001', a7: '00000000050000', a8: '00001', a9: '1234567890123456', a10: '0000012010012345' };
    const tax = { a4: '2561', a5: '99800000', a6: '00000002', a7: '00000000012300', a8: '0000012010012345' };
    const inq = { a4: '2501', a5: '99800000', a6: '0000012010012345' };
    const cases = [
      [() => zk.transfer(transferParams({ dialogText: '請拔插卡片' })), 'AccountTransferEx3',
        [reader, ...Object.values(rec), pin, serial, '1', '請拔插卡片', '1', '', H, K, t]],
      [() => zk.transfer(transferParams({ pinOnReader: true, pin: undefined })), 'AccountTransferSndEx3',
        [reader, ...Object.values(rec), serial, '1', H, K, t]],
      [() => zk.payment({ ...transferParams(), record: payment }), 'AccountPaymentEx3',
        [reader, ...Object.values(payment), pin, serial, '1', '', '0', '', H, K, t]],
      [() => zk.payment({ ...transferParams({ pinOnReader: true }), record: payment }), 'AccountPaymentSndEx3',
        [reader, ...Object.values(payment), serial, '1', H, K, t]],
      [() => zk.payTax({ ...transferParams(), record: tax }), 'AccountPayTaxEx3',
        [reader, ...Object.values(tax), pin, serial, '1', '', '0', '', H, K, t]],
      [() => zk.payTax({ ...transferParams({ pinOnReader: true }), record: tax }), 'AccountPayTaxSndEx3',
        [reader, ...Object.values(tax), serial, '1', H, K, t]],
      [() => zk.inquiry({ ...transferParams(), record: inq }), 'AccountInquiryEx3',
        [reader, ...Object.values(inq), transportPin('123456', serial), serial, '1', '', '0', H, K]],
      [() => zk.inquiry({ ...transferParams({ pinOnReader: true }), record: inq }), 'AccountInquirySndEx3',
        [reader, ...Object.values(inq), serial, '1', H, K]],
      [() => zk.inquiry({ ...transferParams({ withoutSession: true, session: undefined }), record: inq }), 'AccountInquiryEx2',
        [reader, ...Object.values(inq), transportPin('123456', serial), serial, '1', '', '0']],
      [() => zk.writeRecord({ reader, encryptedRecord: 'ABCDEF01', expectedSerial: serial, dialogText: 'x', pin: '123456', session: SESSION }),
        'WriteRecordWithSNUMTACProc', [reader, 'ABCDEF01', serial, '1', 'x', H, K, '0', pin]],
      [() => zk.writeRecord({ reader, encryptedRecord: 'ABCDEF01', expectedSerial: serial, dialogText: 'x', encryptedPin: 'C0FFEE0123456789', session: SESSION }),
        'WriteRecordWithSNUMTACProc', [reader, 'ABCDEF01', serial, '1', 'x', H, K, '1', 'C0FFEE0123456789']],
      [() => zk.writeRecord({ reader, encryptedRecord: 'ABCDEF01', pinOnReader: true, session: SESSION }),
        'WriteRecordWithSNUMTACSndProc', [reader, 'ABCDEF01', '', '0', '', H, K, '0']],
    ];
    for (const [run, command, args] of cases) {
      const result = await run();
      const sent = agent.requests.findLast((r) => r.command === command);
      assert.ok(sent, command);
      assert.deepEqual(sent.args, args, command);
      assert.equal(result.command, command);
      assert.equal(result.snum, '00000001');
    }
    // A field of the wrong length is refused here, with the field named.
    await assert.rejects(zk.transfer(transferParams({ record: { ...rec, a7: '1' } })),
      (e) => e.name === 'BadArgument' && /a7 must have exactly 14/.test(e.message));
  });

  test('the transport PIN is each digit XOR its mask character, as hex; the re-insert dialog text', () => {
    assert.equal(transportPin('123456', '000000'), '010203040506');
    assert.equal(transportPin('700000', '0000000000000000'), '070000000000');
    assert.throws(() => transportPin('12a456', '0000000'), /6 to 12 digits/);
    assert.throws(() => transportPin('123456', '00'), /shorter/);
    assert.equal(reinsertText('請拔插卡片 Confirm', 45), '<Tag1>請拔插卡片 Confirm</Tag1><Tag2>45</Tag2>');
    assert.throws(() => reinsertText('<b>'), /may not contain/);
    assert.throws(() => reinsertText('x', 0), /1 to 999/);
  });

  test('session key exchange, DES, PIN pad and file transfer fetch their getters', async () => {
    const agent = await stub(agentHandler({
      GetEncryptRN2: 'E2', GetEncryptHashRN2: 'H2', GetSessionKeyHash: 'KH',
      GetRespData: (r) => (agent.requests.some((x) => x.command === 'FileTransfer') ? 'DATA' : agent.requests.some((x) => x.command === 'BHOCommon') ? 'A;;123456;;' : 'CIPHER'),
      GetEncRspData: 'ENCRSP', GetEncPwd: 'PWD', GetRespLength: '5', GetClearFileName: '/tmp/a.txt', GetEncFileName: 'NAME',
    }));
    const zk = client([agent.port]);
    const enc = 'AA'.repeat(128);
    const sig = 'BB'.repeat(127);
    assert.deepEqual(await zk.exchangeKey({ encryptedRn1: enc, signature: sig }),
      { encryptRN2: 'E2', encryptHashRN2: 'H2', sessionKeyHash: 'KH' });
    assert.deepEqual(agent.requests.find((r) => r.command === 'VerifyRN1andGenerateRN2').args, ['128', enc, '127', sig]);
    zk.acceptSession();
    assert.equal(await zk.desEncipher(SESSION, '0011'), 'CIPHER');
    assert.deepEqual(agent.requests.find((r) => r.command === 'DESEncipher').args,
      [SESSION.sessionKeyHash, SESSION.sessionKey, '2', '0011']);
    const form = new FormDescription({ title: 'T', timeout: 1 }).row({ label: 'PIN', type: 4, minLength: 6, maxLength: 12 });
    assert.deepEqual(await zk.pinPad(form, SESSION),
      { values: ['A', '123456'], respData: 'A;;123456;;', encRspData: 'ENCRSP', encPwd: 'PWD' });
    assert.deepEqual(agent.requests.find((r) => r.command === 'BHOCommon').args,
      [form.toString(), SESSION.sessionKeyHash, SESSION.sessionKey]);
    assert.deepEqual(await zk.fileTransfer(SESSION),
      { length: 5, clearFileName: '/tmp/a.txt', encFileName: 'NAME', encData: 'DATA' });
  });
});

describe('form descriptions', () => {
  test('tags and rows as the agent reads them', () => {
    const form = new FormDescription({ caption: '轉帳確認', title: 'Transfer', timeout: 90, confirm: '確定', cancel: '取消', chip: false })
      .row({ label: '轉出帳號\nFrom', type: 0, items: ['0000012010012345', '0000012010076543'], defaultValue: 1 })
      .row({ label: '密碼 PIN', type: 4, minLength: 6, maxLength: 12 })
      .row({ label: 'enc', type: 0, ciphered: true, items: '0123456789ABCDEF' });
    assert.equal(form.toString(),
      '<Capital>轉帳確認</Capital><Title>Transfer</Title><TimeOut>90</TimeOut><Confirm>確定</Confirm><Cancel>取消</Cancel>' +
      '<ChipFlag>0</ChipFlag>' +
      '<WebNode Name="轉出帳號%%From" Type="0" Ciph="0" Len="0" minL="0" ReadOnly="0" Default="1">0000012010012345;0000012010076543;;</WebNode>' +
      '<WebNode Name="密碼 PIN" Type="4" Ciph="0" Len="12" minL="6" ReadOnly="0" Default=""/>' +
      '<WebNode Name="enc" Type="0" Ciph="1" Len="0" minL="0" ReadOnly="0" Default="0">0123456789ABCDEF</WebNode>');
  });

  test('what the agent would misread is refused', () => {
    const f = new FormDescription();
    assert.throws(() => f.toString(), /at least one row/);
    assert.throws(() => f.row({ label: 'a"b', type: 1 }), /may not contain/);
    assert.throws(() => f.row({ label: 'x', type: 8 }), /not 0..7/);
    assert.throws(() => f.row({ label: 'x', type: 0, items: ['a;b'] }), /drop-down items/);
    for (let i = 0; i < 7; i++) f.row({ label: `r${i}`, type: 3 });
    assert.throws(() => f.row({ label: 'r8', type: 3 }), /at most 7 rows/);
    assert.throws(() => new FormDescription({ title: '<b>' }).row({ label: 'x', type: 3 }).toString(), /Title may not/);
  });
});

describe('declarations', () => {
  test('zynkolvar.d.ts declares every export and every public method, and nothing that is not there', async () => {
    const dts = fs.readFileSync(new URL('../zynkolvar.d.ts', import.meta.url), 'utf8');
    const mod = await import('../zynkolvar.js');
    const declared = new Set([...dts.matchAll(/^export declare (?:const|function|class) (\w+)/gm)].map((m) => m[1]));
    const exported = new Set(Object.keys(mod).filter((k) => k !== 'default'));
    assert.deepEqual([...declared].sort(), [...exported].sort());
    const classBody = dts.slice(dts.indexOf('export declare class ZynKolvar {'));
    const methods = new Set([...classBody.slice(0, classBody.indexOf('\n}')).matchAll(/^ {2}(\w+)\(/gm)].map((m) => m[1]));
    methods.delete('constructor');
    const actual = Object.getOwnPropertyNames(ZynKolvar.prototype).filter((n) => n !== 'constructor' && !n.startsWith('_') &&
      typeof Object.getOwnPropertyDescriptor(ZynKolvar.prototype, n).value === 'function');
    assert.deepEqual([...methods].sort(), actual.sort());
  });
});
