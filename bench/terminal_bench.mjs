// Terminal relay figures: throughput of 200 MB through the WebSocket against
// the same child read straight from a pseudo-terminal, keystroke-to-echo
// round trips, and the server's memory while a client stops reading.
// Usage: node bench/terminal_bench.mjs  (after ./scripts/build.sh)
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from '../tests/e2e/node_modules/ws/wrapper.mjs';
import { startKelvra, call, authHeaders } from '../tests/e2e/helpers.js';

const here = dirname(fileURLToPath(import.meta.url));
const build = process.env.KELVRA_BUILD_DIR || resolve(here, '../build');
const BYTES = Number(process.env.BENCH_BYTES || 200000000);
const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

async function server(mode) {
  return startKelvra({ env: { PATH: `${resolve(here, 'agent')}:${process.env.PATH}`, BENCH_MODE: mode, BENCH_BYTES: String(BYTES) } });
}
async function launch(k) {
  return (await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code' } })).json.id;
}
function open(k, id) {
  const ws = new WebSocket(`ws://127.0.0.1:${k.port}/api/sessions/${id}/term`, { headers: authHeaders(k.url) });
  return new Promise((r) => ws.on('open', () => r(ws)));
}

// Resolves with the bytes `ws` received once it has `bytes`, or once nothing
// came for a second: the relay drops output for a client that falls a
// queue behind, so a slow reader may never see the whole flood.
function receive(ws, bytes) {
  return new Promise((r) => {
    let got = 0, quiet;
    const done = () => { clearTimeout(quiet); r(got); };
    const arm = () => { clearTimeout(quiet); quiet = setTimeout(done, 1000); };
    ws.on('message', (m) => { got += m.length; if (got >= bytes) done(); else arm(); });
    arm();
  });
}

// Relay throughput.
const raw = Number(execFileSync(resolve(build, 'bench/pty_raw'), [String(BYTES)]).toString());
{
  const k = await server('flood');
  const ws = await open(k, await launch(k));
  await new Promise((r) => setTimeout(r, 300));
  const t0 = process.hrtime.bigint();
  const done = receive(ws, BYTES);
  ws.send(JSON.stringify({ type: 'stdin', data: '\r' }));
  const got = await done;
  const secs = Number(process.hrtime.bigint() - t0) / 1e9 - (got < BYTES ? 1 : 0);
  const mbs = got / secs / 1e6;
  console.log(`relay: ${mbs.toFixed(1)} MB/s through the WebSocket, ${raw.toFixed(1)} MB/s straight from the pty (${((mbs / raw) * 100).toFixed(0)}%)${got < BYTES ? `; ${(got / 1e6).toFixed(1)} of ${BYTES / 1e6} MB received` : ''}`);
  ws.close();
  await k.stop();
}

// Keystroke to echo.
{
  const k = await server('echo');
  const ws = await open(k, await launch(k));
  await new Promise((r) => setTimeout(r, 300));
  // Each keystroke counts as echoed once the total of echoed bytes reaches it.
  let echoed = 0, want = 0, waiting;
  ws.on('message', (m) => { echoed += m.length; if (echoed >= want) waiting?.(); });
  const times = [];
  for (let i = 0; i < 2000; i++) {
    const t0 = process.hrtime.bigint();
    want = i + 1;
    await new Promise((r) => { waiting = r; ws.send(JSON.stringify({ type: 'stdin', data: 'a' })); });
    if (i >= 100) times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  console.log(`echo round trip: median ${times[times.length >> 1].toFixed(3)} ms, p99 ${times[Math.floor(times.length * 0.99)].toFixed(3)} ms`);
  ws.close();
  await k.stop();
}

// A client that stops reading while the agent floods.
{
  const k = await server('flood');
  const id = await launch(k);
  const slow = await open(k, id);
  slow._socket.pause();
  const fast = await open(k, id);
  await new Promise((r) => setTimeout(r, 300));
  const before = rss(k.proc.pid);
  let peak = before;
  const timer = setInterval(() => (peak = Math.max(peak, rss(k.proc.pid))), 50);
  const done = receive(fast, BYTES);
  fast.send(JSON.stringify({ type: 'stdin', data: '\r' }));
  const got = await done;
  clearInterval(timer);
  console.log(`memory with a stalled client: ${before.toFixed(1)} MiB before, peak ${peak.toFixed(1)} MiB during ${BYTES / 1e6} MB (the reading client got ${(got / 1e6).toFixed(1)} MB)`);
  slow.terminate();
  fast.close();
  await k.stop();
}
