// get_session_summary through the official MCP client: the stored summary of
// an ended session, a summary written now, the raw digest of the last events
// (of a launched session's observed copy too), no model call for a session
// without events, and secret-looking values masked in every answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startKelvra, authHeaders, tempDir, FAKES } from './helpers.js';

const TOKEN = 'ghp_' + 'A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8';
const text = (r) => r.content[0].text;
// 201 and 200 characters of text that does not look like a secret.
const LONG = 'ação '.repeat(40) + 'x';
const EXACT = 'ação '.repeat(40);
let k, record;

function sql(statement) {
  execFileSync('sqlite3', [join(k.dataDir, 'kelvra.db'), statement]);
}
function events(session, n, content = (i) => `evento ${i}`) {
  const rows = [];
  for (let i = 1; i <= n; i++) rows.push(`('${session}', ${i}, 'user', 'text', '${content(i).replaceAll("'", "''")}', ${i})`);
  sql(`INSERT INTO transcript_events (session_id, seq, role, kind, content, created_at) VALUES ${rows.join(',')}`);
}
async function connect(sessionToken) {
  const url = new URL(k.url + '/mcp' + (sessionToken ? `?s=${sessionToken}` : ''));
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(url, { requestInit: { headers: authHeaders(k.url) } }));
  return client;
}
const summary = async (c, args = {}) => c.callTool({ name: 'get_session_summary', arguments: args });
const modelCalls = () => existsSync(join(record, 'claude.sizes'));

before(async () => {
  record = tempDir('kelvra-record-');
  // The headless CLI fails: summaries fall back to the raw digest unless a test says otherwise.
  k = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_RECORD: record, FAKE_EXIT: '1' } });
  sql(`INSERT INTO sessions (id, adapter, mode, status, mcp_token, started_at, summary) VALUES
       ('s-vazia', 'claude-code', 'wrapper', 'ended', 'tok-vazia', 1, ''),
       ('s-longa', 'claude-code', 'observed', 'ended', NULL, 1, ''),
       ('s-resumida', 'claude-code', 'wrapper', 'ended', 'tok-resumida', 1, 'Resumo guardado com ${TOKEN}'),
       ('s-ativa', 'claude-code', 'wrapper', 'active', 'tok-ativa', 1, 'Resumo antigo'),
       ('s-lancada', 'claude-code', 'wrapper', 'ended', 'tok-lancada', 1, '')`);
  sql(`INSERT INTO sessions (id, adapter, mode, status, started_at, external_ref) VALUES ('s-copia', 'claude-code', 'observed', 'ended', 1, 's-lancada')`);
  events('s-longa', 120, (i) => (i === 100 ? LONG : i === 101 ? EXACT : i === 119 ? `chave ${TOKEN}` : `evento ${i}`));
  events('s-ativa', 3);
  events('s-copia', 2, (i) => `da cópia ${i}`);
});
after(async () => {
  await k?.stop();
  rmSync(record, { recursive: true, force: true });
});

test('no events: the no-events text, without a model call and with nothing stored', async () => {
  const c = await connect();
  assert.equal(text(await summary(c, { session_id: 's-vazia' })), '(sessão sem eventos de transcript)');
  assert.equal(modelCalls(), false, 'no headless run');
  assert.equal(execFileSync('sqlite3', [join(k.dataDir, 'kelvra.db'), "SELECT summary FROM sessions WHERE id='s-vazia'"]).toString().trim(), '');
  await c.close();
});

test('the raw digest holds the last 50 events, cut at 200 characters, secrets masked', async () => {
  const c = await connect();
  const digest = text(await summary(c, { session_id: 's-longa' }));
  assert.ok(digest.startsWith('## Resumo bruto (a geração estruturada chega com o handoff)\n\nSessão: s-longa | Projeto:  | Status: ended\n\n'), digest.slice(0, 200));
  const lines = digest.split('\n\n').filter((l) => l.startsWith('**['));
  assert.equal(lines.length, 50);
  assert.equal(lines[0], '**[user/text]** evento 71');
  assert.ok(digest.includes(`**[user/text]** ${LONG.slice(0, 200)}...\n\n`));
  assert.ok(digest.includes(`**[user/text]** ${EXACT}\n\n`));
  assert.ok(!digest.includes(TOKEN), 'the token is masked');
  assert.ok(digest.includes('chave ghp_****'));
  await c.close();
});

test('stored summaries of ended sessions are answered masked; an active session gets a fresh one', async () => {
  const own = await connect('tok-resumida');
  // A session token reads its own session, whatever session_id says.
  assert.equal(text(await summary(own, { session_id: 's-longa' })), 'Resumo guardado com ghp_****');
  await own.close();
  const active = await connect('tok-ativa');
  const fresh = text(await summary(active));
  assert.ok(!fresh.includes('Resumo antigo'), fresh);
  assert.ok(fresh.includes('**[user/text]** evento 3'));
  await active.close();
});

test("a launched session is summarised from its observed copy's events", async () => {
  const c = await connect('tok-lancada');
  const digest = text(await summary(c));
  assert.ok(digest.includes('Sessão: s-lancada'));
  assert.ok(digest.includes('**[user/text]** da cópia 2'));
  await c.close();
});

test('errors: no session, unknown session', async () => {
  const c = await connect();
  const none = await summary(c);
  assert.equal(none.isError, true);
  assert.equal(text(none), 'session_id obrigatório (conexão sem token de sessão vinculado)');
  const unknown = await summary(c, { session_id: 'nope' });
  assert.equal(unknown.isError, true);
  assert.equal(text(unknown), 'sessão não encontrada: nope');
  await c.close();
});

test('a written summary comes from the observed copy, is stored, and is answered masked', async () => {
  const rec = tempDir('kelvra-record-');
  const other = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_RECORD: rec, FAKE_ANSWER: `## Estado atual\nusa ${TOKEN}` } });
  try {
    const db = join(other.dataDir, 'kelvra.db');
    execFileSync('sqlite3', [db, `INSERT INTO sessions (id, adapter, mode, status, mcp_token, started_at) VALUES ('s-l', 'claude-code', 'wrapper', 'ended', 'tok-l', 1);
      INSERT INTO sessions (id, adapter, mode, status, started_at, external_ref) VALUES ('s-c', 'claude-code', 'observed', 'ended', 1, 's-l');
      INSERT INTO transcript_events (session_id, seq, role, kind, content, created_at) VALUES ('s-c', 1, 'user', 'text', 'migrar o banco', 1);`]);
    const client = new Client({ name: 'e2e', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(`${other.url}/mcp?s=tok-l`), { requestInit: { headers: authHeaders(other.url) } }));
    assert.equal(text(await summary(client)), '## Estado atual\nusa ghp_****');
    assert.ok(readFileSync(join(rec, 'claude.stdin'), 'utf8').includes('[user/text] migrar o banco'), 'the prompt holds the copy’s events');
    assert.match(execFileSync('sqlite3', [db, "SELECT summary FROM sessions WHERE id='s-l'"]).toString(), /## Estado atual/);
    await client.close();
  } finally {
    await other.stop();
    rmSync(rec, { recursive: true, force: true });
  }
});
