// The vault end to end: secrets through the API, handed to a launched agent
// through the official MCP client under each approval policy, the key
// sources (master password, the Secret Service through a fake secret-tool,
// none), restarts, a wrong password, and values that never leak into the
// log, the event stream, other answers or the agents' environment.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startKelvra, call, callOk, authHeaders, followEvents, tempDir, FAKES, BIN } from './helpers.js';
import { launchedMcpUrl, waitFor } from './fake_cli.js';

const PASSWORD = 'senha mestra de teste';
const ALWAYS = 'valor-sempre-7f3a9c1e5b';
const PER_ACCESS = 'valor-por-acesso-2d8e4f6a0c';
const NEW_VALUE = 'valor-novo-9b1c3e5a7d';
const text = (r) => r.content[0].text;

let k, record, project, other, session, agent, events;

function sql(dataDir, statement) {
  return execFileSync('sqlite3', [join(dataDir, 'kelvra.db'), statement]).toString().trim();
}

async function mcpClient(url, headers) {
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), headers ? { requestInit: { headers } } : undefined));
  return client;
}

// The pending approval request of `name`, once it is listed.
async function waitPending(name) {
  const t0 = Date.now();
  for (;;) {
    const list = (await call(k.url, 'GET', '/api/secret-approvals')).json;
    const found = list.find((r) => r.name === name);
    if (found) return found;
    if (Date.now() - t0 > 10000) throw new Error('no approval request for ' + name);
    await new Promise((r) => setTimeout(r, 25));
  }
}

before(async () => {
  record = tempDir('kelvra-record-');
  k = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_RECORD: record, KELVRA_MASTER_PASSWORD: PASSWORD } });
  events = await followEvents(k.url);
  project = await callOk(k.url, 'POST', '/api/projects', { name: 'Cofre', dirs: [] });
  other = await callOk(k.url, 'POST', '/api/projects', { name: 'Vizinho', dirs: [] });
  await callOk(k.url, 'POST', `/api/projects/${project.id}/secrets`, { name: 'SEMPRE', mode: 'value', value: ALWAYS, policy: 'always' });
  await callOk(k.url, 'POST', `/api/projects/${project.id}/secrets`, { name: 'CADA', mode: 'value', value: PER_ACCESS, policy: 'per_access' });
  await callOk(k.url, 'POST', `/api/projects/${other.id}/secrets`, { name: 'ALHEIO', mode: 'value', value: 'valor-alheio-1234567', policy: 'always' });
  session = await callOk(k.url, 'POST', `/api/projects/${project.id}/sessions`, { adapter: 'claude-code' });
  // The launched agent's own address: its session token and nothing else.
  agent = await mcpClient(await launchedMcpUrl(record));
});

after(async () => {
  await agent?.close();
  events?.ws.close();
  if (session) await call(k.url, 'POST', `/api/sessions/${session.id}/kill`);
  await k?.stop();
  rmSync(record, { recursive: true, force: true });
});

test('the vault reports its key source, and the agent never inherits the master password', async () => {
  assert.deepEqual((await call(k.url, 'GET', '/api/vault')).json, { available: true, source: 'password', reason: '' });
  const env = await waitFor(() => existsSync(join(record, 'claude.env')) && readFileSync(join(record, 'claude.env'), 'utf8'), 'agent environment');
  assert.ok(env.includes('PATH='), 'the fake recorded its environment');
  assert.ok(!env.includes('KELVRA_MASTER_PASSWORD'), 'no password variable in the agent environment');
  assert.ok(!env.includes(PASSWORD), 'no password text in the agent environment');
});

test("a launched agent gets an 'always' secret at once, and waits for the user on 'per_access'", async () => {
  assert.equal(text(await agent.callTool({ name: 'get_secret', arguments: { name: 'SEMPRE' } })), ALWAYS);

  const approved = agent.callTool({ name: 'get_secret', arguments: { name: 'CADA' } });
  const req = await waitPending('CADA');
  assert.equal(req.session, session.id);
  assert.equal(req.project, project.id);
  assert.equal(req.project_name, 'Cofre');
  assert.equal(req.adapter, 'claude-code');
  assert.ok(req.expires_at > req.created_at);
  assert.deepEqual((await call(k.url, 'POST', `/api/secret-approvals/${req.request_id}`, { body: { approve: true } })).json, { ok: true });
  assert.equal(text(await approved), PER_ACCESS);
  // Answered once: a second answer finds nothing.
  const again = await call(k.url, 'POST', `/api/secret-approvals/${req.request_id}`, { body: { approve: false } });
  assert.equal(again.status, 404);
  assert.deepEqual(again.json, { error: 'pedido de aprovação inexistente ou expirado' });

  const denied = agent.callTool({ name: 'get_secret', arguments: { name: 'CADA' } });
  const req2 = await waitPending('CADA');
  await callOk(k.url, 'POST', `/api/secret-approvals/${req2.request_id}`, { approve: false });
  const refusal = await denied;
  assert.equal(refusal.isError, true);
  assert.equal(text(refusal), 'acesso ao segredo negado pelo usuário');
});

test('an unanswered request times out, and a late answer is refused', async () => {
  await callOk(k.url, 'PUT', '/api/settings', { secret_approval_timeout_s: '1' });
  try {
    const pending = agent.callTool({ name: 'get_secret', arguments: { name: 'CADA' } });
    const req = await waitPending('CADA');
    const r = await pending;
    assert.equal(r.isError, true);
    assert.equal(text(r), 'acesso ao segredo negado pelo usuário');
    const late = await call(k.url, 'POST', `/api/secret-approvals/${req.request_id}`, { body: { approve: true } });
    assert.equal(late.status, 404);
    const audit = (await call(k.url, 'GET', `/api/projects/${project.id}/secrets/audit?limit=3`)).json;
    assert.deepEqual(audit.map((a) => a.action), ['denied', 'expired', 'requested']);
    assert.equal(audit[1].detail, 'aprovação expirou após 1s');
    assert.equal(audit[1].session_id, session.id);
  } finally {
    await callOk(k.url, 'PUT', '/api/settings', { secret_approval_timeout_s: '120' });
  }
});

test("an agent cannot reach another project's secrets", async () => {
  for (const args of [{ name: 'ALHEIO', project_id: other.id }, { name: 'ALHEIO' }]) {
    const r = await agent.callTool({ name: 'get_secret', arguments: args });
    assert.equal(r.isError, true, JSON.stringify(args));
    assert.ok(!text(r).includes('valor-alheio'), 'no value in the refusal');
  }
});

test('bad input gets a clear error and changes nothing', async () => {
  const before = (await call(k.url, 'GET', '/api/secrets')).json;
  const cases = [
    ['POST', '/api/secrets', { name: 'X', mode: 'valor' }, 400, 'mode inválido: use "value" ou "recipe"'],
    ['POST', '/api/secrets', { mode: 'value' }, 400, 'name e mode obrigatórios'],
    ['POST', '/api/projects/nope/secrets', { name: 'X', mode: 'recipe', recipe: 'r' }, 404, 'projeto não encontrado'],
    ['PUT', '/api/secrets/nope/value', { value: 'x' }, 404, 'segredo não encontrado'],
    ['PUT', '/api/secrets/nope/policy', { policy: 'always', injectable: false }, 404, 'segredo não encontrado'],
    ['PUT', '/api/secrets/nope/value', { value: '' }, 400, 'value obrigatório'],
    ['POST', '/api/secret-approvals/nope', { approve: true }, 404, 'pedido de aprovação inexistente ou expirado'],
  ];
  for (const [method, path, body, status, error] of cases) {
    const r = await call(k.url, method, path, { body });
    assert.equal(r.status, status, `${method} ${path}`);
    assert.deepEqual(r.json, { error }, `${method} ${path}`);
  }
  // A foreign page cannot create one.
  const foreign = await call(k.url, 'POST', '/api/secrets', {
    body: { name: 'CSRF', mode: 'recipe', recipe: 'x' },
    headers: { Origin: 'https://evil.example' },
  });
  assert.equal(foreign.status, 403);
  assert.deepEqual((await call(k.url, 'GET', '/api/secrets')).json, before);
});

test('two creations of one global name at once: one 201, one 409', async () => {
  const body = { name: 'DUPLO', mode: 'value', value: 'valor-duplo-123456789', policy: 'always' };
  const answers = await Promise.all([1, 2].map(() => call(k.url, 'POST', '/api/secrets', { body })));
  assert.deepEqual(answers.map((a) => a.status).sort(), [201, 409]);
  assert.equal(answers.find((a) => a.status === 409).json.error, 'segredo global "DUPLO" já existe');
  assert.equal((await call(k.url, 'GET', '/api/secrets')).json.filter((s) => s.name === 'DUPLO').length, 1);
});

test('a recipe secret joins the project memory once', async () => {
  const body = { name: 'BANCO', mode: 'recipe', recipe: 'peça a senha ao DBA' };
  await callOk(k.url, 'POST', `/api/projects/${project.id}/secrets`, body);
  const memory = (await call(k.url, 'GET', `/api/projects/${project.id}/memory`)).json.content;
  assert.ok(memory.includes('<!-- secret:BANCO -->\n## Segredo: BANCO\n\n> Receita: peça a senha ao DBA\n'), memory);
  assert.equal(text(await agent.callTool({ name: 'get_secret', arguments: { name: 'BANCO' } })), 'peça a senha ao DBA');
});

test('values never reach the log, the event stream or any other answer', async () => {
  const s = (await call(k.url, 'GET', `/api/projects/${project.id}/secrets`)).json.find((x) => x.name === 'SEMPRE');
  await call(k.url, 'PUT', `/api/secrets/${s.id}/value`, { body: { value: NEW_VALUE } });
  assert.equal(text(await agent.callTool({ name: 'get_secret', arguments: { name: 'SEMPRE' } })), NEW_VALUE);
  const answers = await Promise.all(
    ['/api/secrets', `/api/secrets/${s.id}`, `/api/projects/${project.id}/secrets`, `/api/projects/${project.id}/secrets/audit`, '/api/secret-audit', '/api/settings/all'].map(
      async (p) => (await call(k.url, 'GET', p)).text,
    ),
  );
  const seen = [k.logs(), JSON.stringify(events.list), ...answers].join('\n');
  for (const v of [ALWAYS, PER_ACCESS, NEW_VALUE, PASSWORD]) assert.ok(!seen.includes(v), `"${v}" leaked`);
  assert.ok(events.list.some((e) => e.type === 'secret.audited'), 'the stream carried the audit events');
});

test('a restart with the same password reads every secret; a wrong one stops the start and changes nothing', async () => {
  const root = tempDir('kelvra-vault-');
  const env = { KELVRA_MASTER_PASSWORD: PASSWORD };
  let a = await startKelvra({ root, env });
  const p = await callOk(a.url, 'POST', '/api/projects', { name: 'Reinício', dirs: [] });
  await callOk(a.url, 'POST', `/api/projects/${p.id}/secrets`, { name: 'S1', mode: 'value', value: 'primeiro-valor-abc', policy: 'always' });
  await callOk(a.url, 'POST', '/api/secrets', { name: 'G1', mode: 'value', value: 'valor-global-def', policy: 'always' });
  await a.stop({ keep: true });
  const dataDir = join(root, 'data');
  const keyRows = () => sql(dataDir, "SELECT key || '=' || value FROM settings WHERE key IN ('vault_salt','vault_check') ORDER BY key");
  const keys = keyRows();
  assert.match(keys, /^vault_check=[0-9a-f]+\nvault_salt=[0-9a-f]{32}$/);

  const wrong = execFileSync('sh', ['-c', `"${BIN}" --no-open --addr 127.0.0.1:0 --data "${dataDir}" 2>&1; echo "rc=$?"`], {
    env: { ...process.env, HOME: join(root, 'home'), KELVRA_MASTER_PASSWORD: 'senha errada', DBUS_SESSION_BUS_ADDRESS: '' },
  }).toString();
  assert.match(wrong, /cofre: senha mestra incorreta/);
  assert.match(wrong, /rc=1/);
  assert.equal(keyRows(), keys);

  a = await startKelvra({ root, env });
  try {
    const c = await mcpClient(a.url + '/mcp', authHeaders(a.url));
    assert.equal(text(await c.callTool({ name: 'get_secret', arguments: { name: 'S1', project_id: p.id } })), 'primeiro-valor-abc');
    assert.equal(text(await c.callTool({ name: 'get_secret', arguments: { name: 'G1' } })), 'valor-global-def');
    await c.close();
  } finally {
    await a.stop();
  }
});

test('the Secret Service keeps the key across restarts; the key never is on a command line', async () => {
  const root = tempDir('kelvra-keyring-');
  const keyring = join(root, 'keyring');
  mkdirSync(keyring);
  const env = { PATH: `${FAKES}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent', KELVRA_FAKE_SECRET_TOOL_DIR: keyring };
  let a = await startKelvra({ root, env });
  assert.deepEqual((await call(a.url, 'GET', '/api/vault')).json, { available: true, source: 'secret-service', reason: '' });
  await callOk(a.url, 'POST', '/api/secrets', { name: 'CHAVE', mode: 'value', value: 'valor-do-chaveiro-123', policy: 'always' });
  await a.stop({ keep: true });
  a = await startKelvra({ root, env });
  try {
    const c = await mcpClient(a.url + '/mcp', authHeaders(a.url));
    assert.equal(text(await c.callTool({ name: 'get_secret', arguments: { name: 'CHAVE' } })), 'valor-do-chaveiro-123');
    await c.close();
    const calls = readFileSync(join(keyring, 'calls.log'), 'utf8');
    assert.match(calls, /store/);
    const stored = execFileSync(join(FAKES, 'secret-tool'), ['lookup', 'service', 'kelvra-master-key', 'account', 'kelvra'], {
      env: { ...process.env, KELVRA_FAKE_SECRET_TOOL_DIR: keyring },
    }).toString();
    assert.match(stored, /^[0-9a-f]{64}$/);
    assert.ok(!calls.includes(stored), 'the key was passed on standard input only');
  } finally {
    await a.stop();
  }
});

test('with no key source the vault is unavailable and says why; recipes still work', async () => {
  for (const env of [{}, { PATH: `${FAKES}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent', KELVRA_FAKE_SECRET_TOOL_FAIL: 'nodbus' }]) {
    const a = await startKelvra({ env });
    try {
      const state = (await call(a.url, 'GET', '/api/vault')).json;
      assert.equal(state.available, false);
      assert.ok(state.reason.length > 0, 'a reason is given');
      const r = await call(a.url, 'POST', '/api/secrets', { body: { name: 'V', mode: 'value', value: 'x', policy: 'always' } });
      assert.equal(r.status, 503);
      assert.deepEqual(r.json, { error: 'cofre indisponível' });
      assert.equal((await call(a.url, 'POST', '/api/secrets', { body: { name: 'R', mode: 'recipe', recipe: 'pergunte' } })).status, 201);
      assert.deepEqual((await call(a.url, 'GET', '/api/secrets')).json.map((s) => s.name), ['R']);
    } finally {
      await a.stop();
    }
  }
});
