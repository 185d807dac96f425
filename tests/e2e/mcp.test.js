// The MCP endpoint with the official TypeScript SDK client: connection with
// and without a session token (without one, the install token authorizes), tool listing and schemas, every read tool,
// argument checking, attribution, and the transport's refusals.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startKelvra, call, authHeaders, until } from './helpers.js';

let k, project, other, skill;

function sql(statement) {
  execFileSync('sqlite3', [join(k.dataDir, 'kelvra.db'), statement]);
}

// A client of /mcp, with the session token `token` if given. The install
// token goes along, since an unknown session token needs it; a launched
// agent's token alone is tried in install_token.test.js.
async function connect(token) {
  const url = new URL(k.url + '/mcp' + (token !== undefined ? `?s=${encodeURIComponent(token)}` : ''));
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(url, { requestInit: { headers: authHeaders(k.url) } }));
  return client;
}

const text = (r) => r.content[0].text;

before(async () => {
  k = await startKelvra();
  project = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Loja Virtual', description: 'e-commerce', dirs: ['/srv/loja'] } })).json;
  other = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Outro', dirs: [] } })).json;
  await call(k.url, 'PUT', `/api/projects/${project.id}/memory`, { body: { content: '# Memória\nUse pnpm.', note: 'e2e' } });
  skill = (await call(k.url, 'POST', `/api/projects/${project.id}/skills`, { body: { name: 'Deploy', content: '1. build\n2. push' } })).json;
  sql(`INSERT INTO sessions (id, project_id, adapter, mode, status, mcp_token, started_at) VALUES
       ('s-proj', '${project.id}', 'claude-code', 'wrapper', 'active', 'tok-proj', 1),
       ('s-ended', '${project.id}', 'claude-code', 'wrapper', 'ended', 'tok-ended', 1),
       ('s-free', NULL, 'codex', 'wrapper', 'active', 'tok-free', 1)`);
});
after(async () => {
  await k?.stop();
});

test('tools are listed with their exact schemas', async () => {
  const c = await connect();
  assert.deepEqual(c.getServerVersion(), { name: 'kelvra', version: '0.1.0' });
  const { tools } = await c.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    'list_projects', 'get_project', 'get_memory', 'list_skills', 'get_skill', 'load_skill',
    'report_task_completed', 'report_correction', 'propose_skill', 'propose_skill_update', 'append_memory_suggestion',
    'get_session_summary', 'search_history', 'get_secret',
  ]);
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.deepEqual(byName.list_projects.inputSchema, { type: 'object', properties: {}, additionalProperties: { not: {} } });
  assert.deepEqual(byName.get_memory.inputSchema, {
    type: 'object',
    properties: { project_id: { type: 'string', description: 'project ID; optional if the session is already bound to a project' } },
    additionalProperties: { not: {} },
  });
  assert.deepEqual(byName.load_skill.inputSchema.required, ['skill_id']);
  assert.equal(byName.get_skill.description, 'Metadata + content of a skill.');
  await c.close();
});

test('without a token: projects list, memory needs a project, skills of every project', async () => {
  const c = await connect();
  const list = JSON.parse(text(await c.callTool({ name: 'list_projects', arguments: {} })));
  assert.deepEqual(list.map((p) => p.name).sort(), ['Loja Virtual', 'Outro']);
  assert.match(text(await c.callTool({ name: 'list_projects', arguments: {} })), /^\[\n  \{\n    "id": /);
  const mem = await c.callTool({ name: 'get_memory', arguments: {} });
  assert.equal(mem.isError, true);
  assert.equal(text(mem), 'project_id obrigatório (sessão sem projeto vinculado)');
  assert.equal(text(await c.callTool({ name: 'get_memory', arguments: { project_id: project.id } })), '# Memória\nUse pnpm.');
  assert.equal(text(await c.callTool({ name: 'get_memory', arguments: { project_id: other.id } })), '(memória vazia)');
  const skills = JSON.parse(text(await c.callTool({ name: 'list_skills', arguments: {} })));
  assert.deepEqual(skills, [{ ID: skill.id, ProjectID: project.id, Slug: 'deploy', Name: 'Deploy' }]);
  const missing = await c.callTool({ name: 'get_project', arguments: { project_id: 'nope' } });
  assert.equal(missing.isError, true);
  assert.equal(text(missing), 'projeto não encontrado');
  await c.close();
});

test('a token attributes its session and project; skills load with a usage record', async () => {
  const c = await connect('tok-proj');
  const p = JSON.parse(text(await c.callTool({ name: 'get_project', arguments: {} })));
  assert.equal(p.id, project.id);
  assert.equal(text(await c.callTool({ name: 'get_memory', arguments: {} })), '# Memória\nUse pnpm.');
  // An explicit project wins over the attributed one.
  assert.equal(text(await c.callTool({ name: 'get_memory', arguments: { project_id: other.id } })), '(memória vazia)');
  const got = JSON.parse(text(await c.callTool({ name: 'get_skill', arguments: { skill_id: skill.id } })));
  assert.equal(got.id, skill.id);
  assert.equal(got.content, '1. build\n2. push');
  assert.equal(text(await c.callTool({ name: 'load_skill', arguments: { skill_id: skill.id } })), '1. build\n2. push');
  const rows = execFileSync('sqlite3', [join(k.dataDir, 'kelvra.db'), `SELECT session_id, generation FROM skill_usage WHERE skill_id='${skill.id}'`]).toString().trim();
  assert.equal(rows, 's-proj|1');
  const none = await c.callTool({ name: 'load_skill', arguments: { skill_id: 'nope' } });
  assert.equal(text(none), 'skill não encontrada');
  await c.close();

  const ended = await connect('tok-ended');
  assert.equal(JSON.parse(text(await ended.callTool({ name: 'get_project', arguments: {} }))).id, project.id);
  await ended.close();
  const free = await connect('tok-free');
  assert.equal(text(await free.callTool({ name: 'get_project', arguments: {} })), 'project_id obrigatório (sessão sem projeto vinculado)');
  await free.close();
});

test('arguments that do not fit the schema are refused before the tool runs', async () => {
  const c = await connect();
  const before = execFileSync('sqlite3', [join(k.dataDir, 'kelvra.db'), 'SELECT COUNT(*) FROM skill_usage']).toString();
  for (const args of [{}, { skill_id: skill.id, extra: 'x' }, { skill_id: 42 }]) {
    const r = await c.callTool({ name: 'load_skill', arguments: args });
    assert.equal(r.isError, true, JSON.stringify(args));
    assert.match(text(r), /^argumentos inválidos/);
  }
  const after = execFileSync('sqlite3', [join(k.dataDir, 'kelvra.db'), 'SELECT COUNT(*) FROM skill_usage']).toString();
  assert.equal(after, before);
  await c.close();
});

test('a bad token is logged once per connection, at the first attributing call', async () => {
  const count = () => (k.logs().match(/mcp: token inválido: sql: no rows in result set/g) || []).length;
  const start = count();
  const a = await connect('no-such-token');
  assert.equal(count(), start); // nothing at connect time
  await a.callTool({ name: 'get_memory', arguments: {} });
  await a.callTool({ name: 'get_project', arguments: {} });
  const b = await connect('no-such-token');
  await b.callTool({ name: 'get_memory', arguments: {} });
  await until(() => count() >= start + 2, 'one log line per connection');
  assert.equal(count(), start + 2);
  await a.close();
  await b.close();
});

async function raw(method, headers, body) {
  const res = await fetch(k.url + '/mcp', { method, headers: { ...authHeaders(k.url), ...headers }, body });
  const t = await res.text();
  return { status: res.status, headers: res.headers, body: t ? JSON.parse(t.replace(/^event: message\ndata: /, '')) : null };
}

const init = (version = '2025-06-18', id = 1) =>
  JSON.stringify({ jsonrpc: '2.0', id, method: 'initialize', params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
const JSONH = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };

test('transport: versions, session header, notifications, refusals', async () => {
  for (const [asked, answered] of [['2025-06-18', '2025-06-18'], ['2025-03-26', '2025-03-26'], ['2025-11-25', '2025-11-25'], ['2099-01-01', '2025-11-25']]) {
    const r = await raw('POST', JSONH, init(asked));
    assert.equal(r.status, 200);
    assert.equal(r.body.result.protocolVersion, answered);
    assert.ok(r.headers.get('mcp-session-id'));
  }
  const opened = await raw('POST', JSONH, init());
  const sid = opened.headers.get('mcp-session-id');
  const H = { ...JSONH, 'Mcp-Session-Id': sid, 'MCP-Protocol-Version': '2025-06-18' };
  assert.equal((await raw('POST', H, JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }))).status, 202);
  assert.deepEqual((await raw('POST', H, JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'ping' }))).body, { jsonrpc: '2.0', id: 2, result: {} });
  assert.equal((await raw('POST', H, JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'nope' }))).body.error.code, -32601);

  const cases = [
    ['no session header', { ...JSONH }, JSON.stringify({ jsonrpc: '2.0', id: 4, method: 'ping' }), 400],
    ['claude probe', { ...JSONH, 'mcp-protocol-version': '2026-07-28' }, JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'server/discover' }), 400],
    ['unknown session', { ...JSONH, 'Mcp-Session-Id': 'x' }, JSON.stringify({ jsonrpc: '2.0', id: 4, method: 'ping' }), 404],
    ['bad version header', { ...H, 'MCP-Protocol-Version': '1999-01-01' }, JSON.stringify({ jsonrpc: '2.0', id: 4, method: 'ping' }), 400],
    ['malformed JSON', H, '{"jsonrpc":', 400],
    ['not JSON-RPC', H, '{"hello":1}', 400],
    ['batch on 2025-06-18', H, JSON.stringify([{ jsonrpc: '2.0', id: 5, method: 'ping' }]), 400],
    ['wrong content type', { ...H, 'Content-Type': 'text/plain' }, JSON.stringify({ jsonrpc: '2.0', id: 6, method: 'ping' }), 415],
    ['unacceptable Accept', { 'Content-Type': 'application/json', Accept: 'text/html', 'Mcp-Session-Id': sid }, JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'ping' }), 406],
    ['several megabytes', H, JSON.stringify({ jsonrpc: '2.0', id: 8, method: 'ping', params: { pad: 'x'.repeat(6 << 20) } }), 413],
  ];
  for (const [name, headers, body, status] of cases) {
    const r = await raw('POST', headers, body);
    assert.equal(r.status, status, name);
    assert.ok(r.body.error, name);
  }
  // A batch is accepted where the negotiated version allows it.
  const old = (await raw('POST', JSONH, init('2025-03-26'))).headers.get('mcp-session-id');
  const batch = await raw('POST', { ...JSONH, 'Mcp-Session-Id': old }, JSON.stringify([{ jsonrpc: '2.0', id: 1, method: 'ping' }, { jsonrpc: '2.0', id: 2, method: 'tools/list' }]));
  assert.equal(batch.body.length, 2);

  assert.equal((await raw('PUT', H, '{}')).status, 405);
  assert.equal((await raw('DELETE', { 'Mcp-Session-Id': sid })).status, 200);
  assert.equal((await raw('POST', H, JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'ping' }))).status, 404);
});

test('the server-to-client stream stays open until the session ends', async () => {
  const sid = (await raw('POST', JSONH, init())).headers.get('mcp-session-id');
  const ctl = new AbortController();
  const res = await fetch(k.url + '/mcp', { headers: { ...authHeaders(k.url), Accept: 'text/event-stream', 'Mcp-Session-Id': sid }, signal: ctl.signal });
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'text/event-stream');
  const second = await fetch(k.url + '/mcp', { headers: { ...authHeaders(k.url), Accept: 'text/event-stream', 'Mcp-Session-Id': sid } });
  assert.equal(second.status, 409);
  const reader = res.body.getReader();
  const ended = reader.read();
  await raw('DELETE', { 'Mcp-Session-Id': sid });
  const r = await ended;
  assert.equal(r.done, true);
});
