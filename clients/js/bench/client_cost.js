// What the page client costs: the same getter through ZynKolvar.call and
// through a bare fetch of the identical URL, against a local stand-in agent,
// interleaved in rounds so both see the same machine; and the time port
// discovery takes with the agent on the first and on the last of ten ports.
// Prints ratios; the client's target is at most 1.05 times a bare fetch.
//
//   node clients/js/bench/client_cost.js [calls per round] [rounds]
import { ZynKolvar } from '../zynkolvar.js';
import { StubAgent, ECHO, freePort } from '../test/support/stub_agent.js';

const CALLS = Number(process.argv[2] ?? 400);
const ROUNDS = Number(process.argv[3] ?? 5);

const agent = new StubAgent((req) => (req.command === 'AtmEcho' ? ECHO : '1.0.0.9'));
await agent.listen();
const client = new ZynKolvar({ pageUrl: 'http://www.zyn-demo.localhost:8080/bench', scheme: 'http', ports: [agent.port], storage: null });
await client.findAgent();
const url = client.requestUrl(agent.port, 'get', 'GetAPIVersion');

async function bare() {
  const r = await fetch(url, { cache: 'no-store', credentials: 'omit' });
  return r.text();
}

async function timed(fn) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < CALLS; i++) await fn();
  return Number(process.hrtime.bigint() - t0) / 1e6 / CALLS;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
await timed(bare); // warm-up
await timed(() => client.call('get', 'GetAPIVersion'));
const fetchMs = [];
const clientMs = [];
for (let r = 0; r < ROUNDS; r++) {
  fetchMs.push(await timed(bare));
  clientMs.push(await timed(() => client.call('get', 'GetAPIVersion')));
}
console.log(`per call: bare fetch ${median(fetchMs).toFixed(3)} ms, client ${median(clientMs).toFixed(3)} ms, ` +
  `ratio ${(median(clientMs) / median(fetchMs)).toFixed(3)} (target <= 1.05)`);

async function discovery(position) {
  const ports = [];
  for (let i = 0; i < 10; i++) ports.push(i === position ? agent.port : await freePort());
  const times = [];
  for (let i = 0; i < 20; i++) {
    const c = new ZynKolvar({ pageUrl: 'http://www.zyn-demo.localhost:8080/bench', scheme: 'http', ports, storage: null });
    const t0 = process.hrtime.bigint();
    await c.findAgent();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(times);
}
const first = await discovery(0);
const last = await discovery(9);
console.log(`discovery: agent on the first port ${first.toFixed(2)} ms, on the last ${last.toFixed(2)} ms ` +
  `(ratio ${(last / first).toFixed(2)}; the probes run in parallel)`);
await agent.close();
