// tools/call latency of list_projects and get_memory on open MCP sessions,
// one session sequentially and 8 sessions at once, against a running server
// started here with a temporary data directory.
// Usage: node bench/mcp_bench.mjs  (after ./scripts/build.sh; needs tests/e2e deps)
import http from 'node:http';
import { startKelvra, call, authHeaders } from '../tests/e2e/helpers.js';

const N = 2000;
const k = await startKelvra();
const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });

function post(headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: k.port, path: '/mcp', method: 'POST', agent, headers }, (res) => {
      let data = '';
      res.on('data', (d) => (data += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, data }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const base = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...authHeaders(k.url) };
async function openSession() {
  const r = await post(base, JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } }));
  return { ...base, 'Mcp-Session-Id': r.headers['mcp-session-id'], 'MCP-Protocol-Version': '2025-06-18' };
}

const project = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Bench', dirs: ['/a', '/b'] } })).json;
await call(k.url, 'PUT', `/api/projects/${project.id}/memory`, { body: { content: '# Memória\n' + 'linha\n'.repeat(200), note: '' } });
for (let i = 0; i < 50; i++) await call(k.url, 'POST', '/api/projects', { body: { name: `P${i}`, dirs: [`/d${i}`] } });

async function run(headers, tool, args, n) {
  const times = [];
  for (let i = 0; i < n; i++) {
    const body = JSON.stringify({ jsonrpc: '2.0', id: i + 2, method: 'tools/call', params: { name: tool, arguments: args } });
    const t0 = process.hrtime.bigint();
    const r = await post(headers, body);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (r.status !== 200) throw new Error(r.data);
  }
  return times;
}
const pct = (xs, p) => xs.slice().sort((a, b) => a - b)[Math.floor((xs.length - 1) * p)].toFixed(3);

for (const [tool, args] of [['list_projects', {}], ['get_memory', { project_id: project.id }]]) {
  const h = await openSession();
  await run(h, tool, args, 200); // warm-up
  const seq = await run(h, tool, args, N);
  const sessions = await Promise.all(Array.from({ length: 8 }, openSession));
  const t0 = Date.now();
  const conc = (await Promise.all(sessions.map((s) => run(s, tool, args, N / 8)))).flat();
  const secs = (Date.now() - t0) / 1000;
  console.log(`${tool}: sequential p50 ${pct(seq, 0.5)} ms p99 ${pct(seq, 0.99)} ms; 8 sessions p50 ${pct(conc, 0.5)} ms p99 ${pct(conc, 0.99)} ms (${Math.round(conc.length / secs)} calls/s)`);
}
agent.destroy();
await k.stop();
