// What idle and slow clients cost the server: opens 1,100 sockets that send
// nothing, 520 PUTs that send their header but never their body, and 500
// tokenless PUTs that declare an 8 MB body and start sending it; then times
// GET /api/health and reads the server's VmRSS / VmHWM from /proc.
// Usage: node bench/idle_conns.mjs  (after ./scripts/build.sh; needs tests/e2e deps)
// Everything stays on loopback and ends by itself.
import net from 'node:net';
import { readFileSync } from 'node:fs';
import { startKelvra, call, authHeaders } from '../tests/e2e/helpers.js';

const IDLE = 1100;
const HEADER_ONLY = 520;
const TOKENLESS = 500;
const TOKENLESS_SENT = 1 << 20; // bytes of the declared body each tokenless client sends

const k = await startKelvra();
const memory = () => {
  const status = readFileSync(`/proc/${k.proc.pid}/status`, 'utf8');
  const kb = (name) => Number(new RegExp(`${name}:\\s+(\\d+) kB`).exec(status)[1]);
  return `VmRSS ${(kb('VmRSS') / 1024).toFixed(1)} MiB, VmHWM ${(kb('VmHWM') / 1024).toFixed(1)} MiB`;
};
const limit = /Max open files\s+(\d+)\s+(\d+)/.exec(readFileSync(`/proc/${k.proc.pid}/limits`, 'utf8'));
console.log(`server open-file limit: soft ${limit[1]}, hard ${limit[2]}`);

const project = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Bench', dirs: ['/bench'] } })).json;

async function health() {
  const t0 = process.hrtime.bigint();
  const r = await call(k.url, 'GET', '/api/health');
  return { status: r.status, ms: Number(process.hrtime.bigint() - t0) / 1e6 };
}

// Opens a socket, writes `first` (if any), and keeps it open; counts what the server did to it.
const sockets = [];
const outcome = { closed: 0, answered: {} };
function open(first, more) {
  return new Promise((resolve) => {
    const s = net.connect(k.port, '127.0.0.1', () => {
      if (first) s.write(first);
      if (more) more(s);
      resolve();
    });
    let seen = false;
    s.on('data', (d) => {
      if (seen) return;
      seen = true;
      const code = /^HTTP\/1\.1 (\d+)/.exec(d.toString())?.[1] ?? '?';
      outcome.answered[code] = (outcome.answered[code] ?? 0) + 1;
    });
    s.on('error', () => {});
    s.on('close', () => outcome.closed++);
    sockets.push(s);
  });
}
async function openMany(n, first, more) {
  for (let i = 0; i < n; i += 50) await Promise.all(Array.from({ length: Math.min(50, n - i) }, () => open(first, more)));
}

console.log(`idle server: ${memory()}; health ${JSON.stringify(await health())}`);

await openMany(IDLE);
await new Promise((r) => setTimeout(r, 500));
console.log(`${IDLE} idle sockets: ${memory()}; health ${JSON.stringify(await health())}`);

const auth = Object.entries(authHeaders(k.url)).map(([n, v]) => `${n}: ${v}\r\n`).join('');
const put = `PUT /api/projects/${project.id}/memory HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\n${auth}` +
  'Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n';
await openMany(HEADER_ONLY, put);
await new Promise((r) => setTimeout(r, 500));
console.log(`+ ${HEADER_ONLY} header-only PUTs: ${memory()}; health ${JSON.stringify(await health())}`);

const chunk = Buffer.alloc(64 << 10, 'x');
const tokenless = `PUT /api/projects/${project.id}/memory HTTP/1.1\r\nHost: 127.0.0.1:${k.port}\r\n` +
  'Content-Type: application/json\r\nContent-Length: 8000000\r\n\r\n';
await openMany(TOKENLESS, tokenless, (s) => {
  let sent = 0;
  const pump = () => {
    while (sent < TOKENLESS_SENT && !s.destroyed) {
      sent += chunk.length;
      if (!s.write(chunk)) return s.once('drain', pump);
    }
  };
  pump();
});
await new Promise((r) => setTimeout(r, 3000));
console.log(`+ ${TOKENLESS} tokenless 8 MB PUTs (1 MiB sent each): ${memory()}; health ${JSON.stringify(await health())}`);

const times = [];
for (let i = 0; i < 20; i++) times.push((await health()).ms);
times.sort((a, b) => a - b);
console.log(`health with all of them open: p50 ${times[10].toFixed(2)} ms, max ${times[19].toFixed(2)} ms`);
console.log(`answers the clients got: ${JSON.stringify(outcome.answered)}; closed by the server: ${outcome.closed} of ${sockets.length}`);
console.log(`end: ${memory()}`);

for (const s of sockets) s.destroy();
await k.stop();
