// Full-text search over imported history, as the browser and the agents use
// it: GET /api/search (accents and case folded, phrases, exclusions, query
// operators typed by the user, filters, paging, bad parameters, a deleted
// session's hits gone) and the search_history MCP tool with and without a
// session token, secrets masked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startKelvra, call, callOk, authHeaders } from './helpers.js';
import { writeClaudeSession, waitForHistory, nameSessions } from './claude_sessions.js';

const T0 = Date.UTC(2026, 0, 5, 12);
const DAY = 86_400_000;
const SECRET = 'ghp_Zq8Xv3Lm9Pk2Wn7Rt5Yb1Hc4Jd6Fs0Ga';

let k, loja, blog, ids;

const search = (params) => call(k.url, 'GET', '/api/search?' + new URLSearchParams(params));
const sessionsOf = (res) => [...new Set(res.json.hits.filter((h) => h.kind === 'transcript').map((h) => h.session_id))].sort();

async function connect(token) {
  const url = new URL(k.url + '/mcp' + (token !== undefined ? `?s=${encodeURIComponent(token)}` : ''));
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(url, { requestInit: { headers: authHeaders(k.url) } }));
  return client;
}

before(async () => {
  k = await startKelvra();
  loja = await callOk(k.url, 'POST', '/api/projects', { name: 'Loja', dirs: ['/home/dev/loja'] });
  blog = await callOk(k.url, 'POST', '/api/projects', { name: 'Blog', dirs: ['/home/dev/blog'] });
  await callOk(k.url, 'PUT', `/api/projects/${loja.id}/memory`, { content: '# Memória\nA conexão do banco usa pool.', note: '' });
  ids = {
    pool: writeClaudeSession(k.home, {
      dir: '/home/dev/loja',
      title: 'Pool de conexões',
      start: T0,
      messages: [
        ['user', 'O erro de conexão no Postgres voltou'],
        ['assistant', [{ type: 'text', text: 'Aumentei o pool de conexões e o erro sumiu.' }]],
        ['user', `meu token é ${SECRET}, guarde a conexão`],
      ],
    }),
    cache: writeClaudeSession(k.home, {
      dir: '/home/dev/loja',
      title: 'Cache',
      start: T0 + DAY,
      messages: [['user', 'A memória do Redis estourou: erro OOM']],
    }),
    posts: writeClaudeSession(k.home, {
      dir: '/home/dev/blog',
      title: 'Posts',
      start: T0 + 2 * DAY,
      messages: [['user', 'publicar o post sobre conexão lenta']],
    }),
  };
  await callOk(k.url, 'POST', '/api/import');
  await waitForHistory(k.url, 3);
  await nameSessions(k.url);
  // Our ids of the imported sessions, by the CLI's own.
  const { sessions } = await callOk(k.url, 'GET', '/api/history?limit=10');
  for (const [name, ref] of Object.entries(ids)) ids[name] = sessions.find((s) => s.external_ref === ref).id;
  execFileSync('sqlite3', [join(k.dataDir, 'kelvra.db'), `INSERT INTO sessions (id, project_id, adapter, mode, status, mcp_token, started_at)
    VALUES ('agent-blog', '${blog.id}', 'claude-code', 'wrapper', 'active', 'tok-blog', 1)`]);
});
after(async () => {
  await k?.stop();
});

test('words, phrases and exclusions, with accents and case folded', async () => {
  const cases = [
    ['conexao', ['pool', 'posts']],
    ['CONEXÃO postgres', ['pool']],
    ['"pool de conexões"', ['pool']],
    ['memoria', ['cache']],
    // Exclusions apply to each event, not to whole sessions.
    ['erro -conexão -pool', ['cache']],
    ['erro -"o pool"', ['pool', 'cache']],
    ['erro -"erro de"', ['pool', 'cache']],
    ['erro -oom -postgres -sumiu', []],
    ['conex*', ['pool', 'posts']],
  ];
  for (const [q, want] of cases) {
    const res = await search({ q, kind: 'transcript' });
    assert.equal(res.status, 200, `${q}: ${res.text}`);
    assert.deepEqual(sessionsOf(res), want.map((w) => ids[w]).sort(), q);
  }
  const hit = (await search({ q: 'postgres' })).json.hits[0];
  assert.equal(hit.session_id, ids.pool);
  assert.equal(hit.seq, 1);
  assert.equal(hit.adapter, 'claude-code');
  assert.equal(hit.project_id, loja.id);
  assert.equal(hit.title, 'Pool de conexões');
  assert.equal(hit.snippet, 'O erro de conexão no <mark>Postgres</mark> voltou');
  assert.equal(hit.ts, T0);
});

test('query operators typed by the user never fail', async () => {
  for (const q of ['erro AND (pool OR "', 'NEAR(erro pool)', 'content:erro', 'erro^', '"', '*', 'erro OR', "' OR 1=1 --"]) {
    const res = await search({ q });
    assert.equal(res.status, 200, `${q}: ${res.text}`);
    assert.equal(typeof res.json.total, 'number');
  }
  assert.deepEqual(sessionsOf(await search({ q: 'erro AND (pool OR "' })), []);
});

test('filters by CLI, project, kind and period, and pages', async () => {
  assert.deepEqual(sessionsOf(await search({ q: 'conexao', project_id: blog.id })), [ids.posts]);
  assert.deepEqual(sessionsOf(await search({ q: 'conexao', adapter: 'codex' })), []);
  assert.deepEqual(sessionsOf(await search({ q: 'conexao', from: T0 + DAY, to: T0 + 3 * DAY })), [ids.posts]);
  const memory = await search({ q: 'conexao', kind: 'memory' });
  assert.deepEqual(memory.json.hits.map((h) => [h.kind, h.project_id, h.title]), [['memory', loja.id, 'Memória de Loja']]);
  // The memory has no CLI: an adapter filter leaves it out.
  assert.equal((await search({ q: 'pool', adapter: 'claude-code' })).json.hits.some((h) => h.kind === 'memory'), false);

  const all = await search({ q: 'conexao' });
  assert.ok(all.json.total >= 4, all.text);
  const pages = [];
  for (let offset = 0; offset < all.json.total; offset += 2) {
    const page = await search({ q: 'conexao', limit: 2, offset });
    assert.equal(page.json.total, all.json.total);
    pages.push(...page.json.hits.map((h) => `${h.kind}:${h.session_id}:${h.seq}`));
  }
  assert.deepEqual(pages, all.json.hits.map((h) => `${h.kind}:${h.session_id}:${h.seq}`));
});

test('bad parameters get a clear 400', async () => {
  const cases = [
    [{ q: '' }, 'informe o que buscar'],
    [{ q: '-erro' }, 'a busca precisa de ao menos uma palavra que não seja excluída'],
    [{ q: 'erro', kind: 'tudo' }, 'kind inválido: use transcript, memory ou skill'],
    [{ q: 'erro', limit: '0' }, null],
    [{ q: 'erro', limit: '101' }, null],
    [{ q: 'erro', offset: '-1' }, null],
    [{ q: 'erro', from: 'ontem' }, null],
    [{ q: 'erro', from: T0 + DAY, to: T0 }, 'período inválido: o início deve vir antes do fim'],
  ];
  for (const [params, message] of cases) {
    const res = await search(params);
    assert.equal(res.status, 400, JSON.stringify(params));
    assert.ok(res.json.error, res.text);
    if (message) assert.equal(res.json.error, message);
  }
});

test('search_history: the session project by default, "*" for all, secrets masked', async () => {
  const agent = await connect('tok-blog');
  const { tools } = await agent.listTools();
  assert.deepEqual(tools.find((t) => t.name === 'search_history').inputSchema, {
    type: 'object',
    properties: {
      query: { type: 'string', description: 'what to look for' },
      project_id: { type: 'string', description: 'project ID; default: the session\'s project; "*" searches every project' },
      limit: { type: 'integer', description: 'how many hits (1-50, default 10)' },
    },
    required: ['query'],
    additionalProperties: { not: {} },
  });
  const call = async (args) => {
    const r = await agent.callTool({ name: 'search_history', arguments: args });
    assert.ok(!r.isError, r.content[0].text);
    return JSON.parse(r.content[0].text);
  };
  const own = await call({ query: 'conexao' });
  assert.deepEqual([...new Set(own.hits.map((h) => h.session_id))], [ids.posts]);
  assert.match(own.hits[0].snippet, /\*\*conexão\*\*/);
  const everywhere = await call({ query: 'conexao', project_id: '*', limit: 50 });
  assert.ok(everywhere.hits.some((h) => h.session_id === ids.pool));
  const token = await call({ query: 'token', project_id: loja.id });
  assert.equal(token.hits.length, 1);
  assert.ok(!JSON.stringify(token).includes(SECRET.slice(4, 12)), JSON.stringify(token));
  assert.match(token.hits[0].snippet, /ghp_\*\*\*\*/);
  const bad = await agent.callTool({ name: 'search_history', arguments: { query: 'x', limit: 51 } });
  assert.equal(bad.isError, true);
  assert.equal(bad.content[0].text, 'limit deve ser um número de 1 a 50');
  await agent.close();

  // Without a session token nothing is attributed: every project.
  const plain = await connect();
  const r = await plain.callTool({ name: 'search_history', arguments: { query: 'conexao', limit: 2 } });
  const res = JSON.parse(r.content[0].text);
  assert.ok(res.total >= 3, r.content[0].text);
  assert.equal(res.hits.length, 2);
  await plain.close();
});

test('a deleted session leaves the results', async () => {
  assert.deepEqual(sessionsOf(await search({ q: 'redis' })), [ids.cache]);
  const del = await call(k.url, 'DELETE', `/api/sessions/${ids.cache}`);
  assert.ok(del.status < 300, del.text);
  assert.deepEqual(sessionsOf(await search({ q: 'redis' })), []);
});
