// Launching agents from the API and driving them through the terminal
// WebSocket, with the fake CLIs standing in for the real programs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readlinkSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import WebSocket from 'ws';
import { startKelvra, call, authHeaders, FAKES, tempDir, followEvents } from './helpers.js';
import { waitFor, launchedArgs as launchedArgsOf, forgetLaunch as forgetLaunchOf, launchedMcpConfig } from './fake_cli.js';

let k, events, seen, record;

const launchedArgs = () => launchedArgsOf(record);
const forgetLaunch = () => forgetLaunchOf(record);

// A terminal connection that accumulates the output as text.
function terminal(id) {
  const ws = new WebSocket(`ws://127.0.0.1:${k.port}/api/sessions/${id}/term`, { headers: authHeaders(k.url) });
  const t = { ws, out: '', binary: true, closed: false };
  ws.on('message', (m, isBinary) => {
    t.binary &&= isBinary;
    t.out += m.toString();
  });
  ws.on('close', () => (t.closed = true));
  return new Promise((res, rej) => {
    ws.on('open', () => res(t));
    ws.on('unexpected-response', (_req, r) => rej(new Error('status ' + r.statusCode)));
  });
}

before(async () => {
  record = tempDir('kelvra-record-');
  k = await startKelvra({
    env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_RECORD: record, FAKE_ANSWER: '## Estado atual\nresumo falso' },
  });
  const f = await followEvents(k.url);
  events = f.ws;
  seen = f.list;
});
after(async () => {
  events?.close();
  await k?.stop();
});

test('bad launches are refused and leave no session', async () => {
  const p = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Vazio' } })).json;
  const unknown = await call(k.url, 'POST', `/api/projects/${p.id}/sessions`, { body: { adapter: 'nope' } });
  assert.equal(unknown.status, 400);
  assert.deepEqual(unknown.json, { error: 'adaptador desconhecido: nope' });
  const free = await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'nope' } });
  assert.deepEqual(free.json, { error: 'adaptador desconhecido: nope' });
  const noProject = await call(k.url, 'POST', '/api/projects/no-such-project/sessions', { body: { adapter: 'claude-code' } });
  assert.equal(noProject.status, 404);
  assert.deepEqual(noProject.json, { error: 'projeto não encontrado' });
  const badBody = await call(k.url, 'POST', `/api/projects/${p.id}/sessions`, { body: '{"adapter": 3}' });
  assert.equal(badBody.status, 400);
  assert.match(badBody.json.error, /^body inválido: /);
  assert.deepEqual((await call(k.url, 'GET', '/api/sessions')).json, []);
  assert.equal((await call(k.url, 'GET', '/api/sessions/x/term')).status, 404);
});

test('launch, type, two tabs, oversize message, kill', async () => {
  const p = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Loja', dirs: ['/srv/loja', '/srv/api'] } })).json;
  await call(k.url, 'PUT', `/api/projects/${p.id}/memory`, { body: { content: 'Use pnpm.', note: '' } });
  forgetLaunch();
  const r = await call(k.url, 'POST', `/api/projects/${p.id}/sessions`, { body: { adapter: 'claude-code', skill: '' } });
  assert.equal(r.status, 201, r.text);
  const s = r.json;
  assert.equal(s.status, 'active');
  assert.equal(s.mode, 'wrapper');
  assert.equal(s.project_id, p.id);
  assert.equal(s.workspace_dir, join(k.dataDir, 'workspaces', p.slug));
  assert.equal(readlinkSync(join(s.workspace_dir, 'loja')), '/srv/loja');
  assert.ok(!('mcp_token' in s));
  await waitFor(() => seen.find((e) => e.type === 'session.started' && e.payload.id === s.id), 'session.started');

  // The agent was started in its workspace with the memory and its MCP URL.
  const args = await launchedArgs();
  assert.equal(args.at(-2), '--');
  assert.equal(args.at(-2 + 1), 'Use pnpm.');
  // The MCP URL holds the session's token: it comes in a private file, never on the command line.
  const cfgPath = args[args.indexOf('--mcp-config') + 1];
  assert.ok(cfgPath.startsWith(join(k.dataDir, 'launch-config') + '/'), cfgPath);
  assert.ok(!args.some((a) => a.includes('/mcp?s=')));
  const cfg = await launchedMcpConfig(record);
  assert.match(cfg.mcpServers.kelvra.url, new RegExp(`^http://127\\.0\\.0\\.1:${k.port}/mcp\\?s=[0-9a-f-]{36}$`));
  await waitFor(() => readFileSync(join(record, 'claude.cwd'), 'utf8').trim() === s.workspace_dir, 'agent started in its workspace');

  const a = await terminal(s.id);
  await waitFor(() => a.out.includes('claude ready'), 'banner');
  const b = await terminal(s.id); // a second tab gets the replay first
  await waitFor(() => b.out.includes('claude ready'), 'replay');
  a.ws.send(JSON.stringify({ type: 'stdin', data: 'olá\r' }));
  await waitFor(() => a.out.includes('claude got: olá') && b.out.includes('claude got: olá'), 'echo on both tabs');
  b.ws.send(JSON.stringify({ type: 'stdin', data: 'da aba b\r' }));
  await waitFor(() => a.out.includes('claude got: da aba b'), 'echo of tab b');
  a.ws.send('not json');
  a.ws.send(JSON.stringify({ type: 'resize', cols: -1, rows: 40 }));
  a.ws.send(JSON.stringify({ type: 'resize', cols: 120, rows: 40 }));
  assert.equal(a.binary, true);

  b.ws.send(JSON.stringify({ type: 'stdin', data: 'x'.repeat(70000) }));
  await waitFor(() => b.closed, 'oversize closes that connection');
  a.ws.send(JSON.stringify({ type: 'stdin', data: 'ainda vivo\r' }));
  await waitFor(() => a.out.includes('claude got: ainda vivo'), 'session keeps running');
  assert.deepEqual((await call(k.url, 'GET', '/api/sessions/active')).json.map((x) => x.id), [s.id]);

  const kill = await call(k.url, 'POST', `/api/sessions/${s.id}/kill`);
  assert.equal(kill.status, 204);
  await waitFor(() => seen.find((e) => e.type === 'session.ended' && e.payload.id === s.id), 'session.ended');
  const gone = await call(k.url, 'GET', `/api/sessions/${s.id}/term`);
  assert.equal(gone.status, 404);
  assert.deepEqual(gone.json, { error: 'sessão não está rodando' });
  assert.deepEqual((await call(k.url, 'GET', '/api/sessions/active')).json, []);
  const ended = (await call(k.url, 'GET', '/api/sessions')).json.find((x) => x.id === s.id);
  assert.equal(ended.status, 'ended');
  a.ws.close();

  const unknown = await call(k.url, 'POST', '/api/sessions/no-such/kill');
  assert.equal(unknown.status, 404);
  assert.deepEqual(unknown.json, { error: 'sql: no rows in result set' });
});

test('free session with directories, classify and promote', async () => {
  const dirs = [join(k.home, 'a', 'app'), join(k.home, 'b', 'app')];
  dirs.forEach((d) => mkdirSync(d, { recursive: true }));
  const r = await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code', dirs } });
  assert.equal(r.status, 201, r.text);
  const s = r.json;
  assert.equal(s.project_id, '');
  assert.equal(s.workspace_dir, join(k.dataDir, 'workspaces', '_scratch-' + s.id));
  assert.equal(readlinkSync(join(s.workspace_dir, 'app')), dirs[0]);
  assert.equal(readlinkSync(join(s.workspace_dir, 'app-2')), dirs[1]);

  const p = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Destino' } })).json;
  assert.deepEqual((await call(k.url, 'POST', `/api/sessions/${s.id}/classify`, { body: {} })).json, { error: 'project_id obrigatório' });
  assert.equal((await call(k.url, 'POST', '/api/sessions/nope/classify', { body: { project_id: p.id } })).status, 404);
  const ok = await call(k.url, 'POST', `/api/sessions/${s.id}/classify`, { body: { project_id: p.id } });
  assert.deepEqual(ok.json, { ok: true });
  await waitFor(() => seen.find((e) => e.type === 'session.classified' && e.payload.id === s.id), 'session.classified');

  assert.deepEqual((await call(k.url, 'POST', `/api/sessions/${s.id}/promote`, { body: { name: '' } })).json, { error: 'name obrigatório' });
  const promoted = await call(k.url, 'POST', `/api/sessions/${s.id}/promote`, { body: { name: 'Novo projeto', description: 'd' } });
  assert.equal(promoted.status, 201);
  assert.equal(promoted.json.name, 'Novo projeto');
  await call(k.url, 'POST', `/api/sessions/${s.id}/kill`);
});

test('handoff writes a summary, continues in a new session and archives the old', async () => {
  const p = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Handoff' } })).json;
  await call(k.url, 'PUT', `/api/projects/${p.id}/memory`, { body: { content: 'Memória X', note: '' } });
  await call(k.url, 'POST', `/api/projects/${p.id}/skills`, { body: { name: 'Deploy', content: 'c' } });
  forgetLaunch();
  const old = (await call(k.url, 'POST', `/api/projects/${p.id}/sessions`, { body: { adapter: 'claude-code' } })).json;
  await launchedArgs();
  assert.equal((await call(k.url, 'POST', '/api/sessions/nope/handoff')).status, 404);
  forgetLaunch();
  const h = await call(k.url, 'POST', `/api/sessions/${old.id}/handoff`);
  assert.equal(h.status, 200, h.text);
  assert.equal(h.json.old_id, old.id);
  assert.equal(h.json.summary, '## Estado atual\nresumo falso');
  await waitFor(() => seen.find((e) => e.type === 'session.handoff' && e.payload.new_id === h.json.new_id), 'session.handoff');
  const all = (await call(k.url, 'GET', `/api/sessions?project_id=${p.id}`)).json;
  const fresh = all.find((x) => x.id === h.json.new_id);
  const archived = all.find((x) => x.id === old.id);
  assert.equal(fresh.continues, old.id);
  assert.equal(fresh.status, 'active');
  assert.equal(archived.status, 'archived');
  assert.equal(archived.summary, '## Estado atual\nresumo falso');
  const active = (await call(k.url, 'GET', '/api/sessions/active')).json.map((x) => x.id);
  assert.ok(active.includes(fresh.id));
  assert.ok(!active.includes(old.id));
  // The new agent's first prompt: memory, summary, skills.
  const args = await launchedArgs();
  assert.equal(args.at(-1), '# Memória do projeto\n\nMemória X\n\n# Resumo de handoff da sessão anterior\n\n## Estado atual\nresumo falso\n\n# Skills disponíveis\n\n- Deploy\n');
  await call(k.url, 'POST', `/api/sessions/${fresh.id}/kill`);
  await call(k.url, 'POST', `/api/sessions/${old.id}/kill`);
});

test('a client that leaves during a handoff cancels the summary run', async () => {
  const { execFileSync } = await import('node:child_process');
  const k2 = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_SLEEP: '30' } });
  try {
    const s = (await call(k2.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code' } })).json;
    const headless = () =>
      execFileSync('ps', ['-eo', 'args']).toString().split('\n').filter((l) => l.includes('fakes/claude') && l.includes(' -p')).length;
    const ctl = new AbortController();
    const pending = fetch(`${k2.url}/api/sessions/${s.id}/handoff`, { method: 'POST', headers: authHeaders(k2.url), signal: ctl.signal }).catch(() => 'aborted');
    await waitFor(() => headless() > 0, 'headless run started');
    ctl.abort();
    assert.equal(await pending, 'aborted');
    await waitFor(() => headless() === 0, 'headless run stopped', 5000);
    const after = (await call(k2.url, 'GET', '/api/sessions')).json.find((x) => x.id === s.id);
    assert.equal(after.status, 'active'); // not archived
    await call(k2.url, 'POST', `/api/sessions/${s.id}/kill`);
  } finally {
    await k2.stop();
  }
});

test('a 200 KB memory launches with a cut primer and hands off', async () => {
  const p = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Memória grande' } })).json;
  // One argument over 128 KiB is refused by Linux: the primer must be cut.
  const big = 'linha de memória longa\n'.repeat(9000);
  assert.ok(Buffer.byteLength(big) > 200 * 1024);
  await call(k.url, 'PUT', `/api/projects/${p.id}/memory`, { body: { content: big, note: '' } });
  forgetLaunch();
  const s = await call(k.url, 'POST', `/api/projects/${p.id}/sessions`, { body: { adapter: 'claude-code' } });
  assert.equal(s.status, 201, s.text);
  const primer = (await launchedArgs()).at(-1);
  assert.ok(Buffer.byteLength(primer) <= 96 * 1024, `primer of ${Buffer.byteLength(primer)} bytes`);
  assert.ok(big.startsWith(primer.slice(0, 1000)));
  assert.match(primer, /get_memory/);
  const one = await call(k.url, 'GET', `/api/sessions/${s.json.id}`);
  assert.equal(one.status, 200);
  assert.equal(one.json.status, 'active');
  assert.deepEqual(await call(k.url, 'GET', '/api/sessions/nope').then((r) => [r.status, r.json]), [404, { error: 'sessão não encontrada' }]);

  forgetLaunch();
  const h = await call(k.url, 'POST', `/api/sessions/${s.json.id}/handoff`);
  assert.equal(h.status, 200, h.text);
  const next = (await launchedArgs()).at(-1);
  assert.ok(Buffer.byteLength(next) <= 96 * 1024);
  assert.match(next, /# Resumo de handoff da sessão anterior\n\n## Estado atual\nresumo falso/);
  const fresh = (await call(k.url, 'GET', `/api/sessions/${h.json.new_id}`)).json;
  assert.equal(fresh.status, 'active');
  assert.equal(fresh.continues, s.json.id);
  assert.notEqual(fresh.workspace_dir, '');
  await call(k.url, 'POST', `/api/sessions/${h.json.new_id}/kill`);
});

test('a launch whose program cannot start ends its session with the reason', async () => {
  const k2 = await startKelvra({ env: { PATH: '/usr/bin:/bin' } });
  try {
    const r = await call(k2.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code' } });
    assert.equal(r.status, 500);
    const [s] = (await call(k2.url, 'GET', '/api/sessions')).json;
    assert.equal(s.status, 'ended');
    assert.equal(s.launch_error, r.json.error);
    assert.deepEqual((await call(k2.url, 'GET', '/api/sessions/active')).json, []);
  } finally {
    await k2.stop();
  }
});
