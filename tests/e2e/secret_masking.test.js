// Stored vault values never leave the server in clear, though an imported
// transcript quotes one: not in search answers, the transcript route, the
// agents' search_history, nor a prompt sent to the headless model; the
// approved agent's get_secret still hands the value out, a value under 8
// characters is not hidden, and a deleted secret is no longer hidden.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startKelvra, call, callOk, authHeaders, tempDir, FAKES } from './helpers.js';
import { writeClaudeSession, waitForHistory } from './claude_sessions.js';
import { launchedMcpUrl } from './fake_cli.js';

const VALUE = 'valor-do-cofre-8c2f4e6a1b';
const GLOBAL_VALUE = 'chave_global_Q7w9E2r4';
const SHORT = 'pin1234';
const MARK = '[segredo API_DA_LOJA]';
const T0 = Date.UTC(2026, 0, 5, 12);

let k, record, dir, project, session, agent, sessionId;
const text = (r) => r.content[0].text;

async function mcpClient(url, headers) {
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), headers ? { requestInit: { headers } } : undefined));
  return client;
}

before(async () => {
  record = tempDir('kelvra-record-');
  k = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_RECORD: record, KELVRA_MASTER_PASSWORD: 'senha mestra' } });
  dir = tempDir('kelvra-loja-');
  project = await callOk(k.url, 'POST', '/api/projects', { name: 'Loja', dirs: [dir] });
  await callOk(k.url, 'POST', `/api/projects/${project.id}/secrets`, { name: 'API_DA_LOJA', mode: 'value', value: VALUE, policy: 'always' });
  await callOk(k.url, 'POST', '/api/secrets', { name: 'GLOBAL', mode: 'value', value: GLOBAL_VALUE, policy: 'always' });
  await callOk(k.url, 'POST', '/api/secrets', { name: 'PIN', mode: 'value', value: SHORT, policy: 'always' });
  // Imported after the secrets were stored: the transcript keeps the values as written.
  const cli = writeClaudeSession(k.home, {
    dir,
    start: T0,
    messages: [
      ['user', `configurar a conexão do pagamento com «${VALUE}» já`],
      ['assistant', [{ type: 'text', text: `Pronto: exportei ${VALUE}, o pin ${SHORT} e ${GLOBAL_VALUE}.` }]],
    ],
  });
  await callOk(k.url, 'POST', '/api/import');
  await waitForHistory(k.url, 1);
  sessionId = (await callOk(k.url, 'GET', '/api/history?limit=10')).sessions.find((s) => s.external_ref === cli).id;
  session = await callOk(k.url, 'POST', `/api/projects/${project.id}/sessions`, { adapter: 'claude-code' });
  agent = await mcpClient(await launchedMcpUrl(record));
});

after(async () => {
  await agent?.close();
  if (session) await call(k.url, 'POST', `/api/sessions/${session.id}/kill`);
  await k?.stop();
  for (const d of [record, dir]) if (d) rmSync(d, { recursive: true, force: true });
});

test('search answers, the history and the transcript route hide every stored value, multibyte text around it intact', async () => {
  for (const q of ['pagamento', 'exportei']) {
    const res = await call(k.url, 'GET', '/api/search?' + new URLSearchParams({ q }));
    assert.equal(res.status, 200, res.text);
    assert.ok(res.json.hits.length >= 1, res.text);
    assert.ok(!res.text.includes(VALUE) && !res.text.includes(GLOBAL_VALUE), res.text);
  }
  const found = (await call(k.url, 'GET', '/api/search?q=pagamento')).json.hits[0];
  assert.match(found.snippet, /«\[segredo API_DA_LOJA\]» já/);

  // The import titles the session with the user's first words.
  const history = await call(k.url, 'GET', '/api/history?limit=10');
  assert.ok(history.json.sessions.some((s) => s.title.includes(MARK)), history.text);
  assert.ok(!history.text.includes(VALUE), history.text);
  for (const path of [`/api/sessions/${sessionId}`, '/api/sessions']) {
    const res = await call(k.url, 'GET', path);
    assert.equal(res.status, 200, res.text);
    assert.ok(res.text.includes(MARK) && !res.text.includes(VALUE), res.text);
  }

  const transcript = await call(k.url, 'GET', `/api/sessions/${sessionId}/transcript`);
  assert.equal(transcript.status, 200, transcript.text);
  assert.ok(!transcript.text.includes(VALUE) && !transcript.text.includes(GLOBAL_VALUE), transcript.text);
  assert.ok(transcript.text.includes(`«${MARK}» já`), transcript.text);
  assert.ok(transcript.text.includes('[segredo GLOBAL]'), transcript.text);
  assert.ok(transcript.text.includes(`o pin ${SHORT}`), 'a value under 8 characters stays as it is');
});

test("search_history hides the values; get_secret still hands the approved agent its value", async () => {
  const user = await mcpClient(k.url + '/mcp', authHeaders(k.url));
  try {
    const answer = text(await user.callTool({ name: 'search_history', arguments: { query: 'exportei', project_id: '*' } }));
    assert.ok(answer.includes(MARK), answer);
    assert.ok(!answer.includes(VALUE) && !answer.includes(GLOBAL_VALUE), answer);
  } finally {
    await user.close();
  }
  const own = text(await agent.callTool({ name: 'search_history', arguments: { query: 'pagamento' } }));
  assert.ok(own.includes(MARK) && !own.includes(VALUE), own);
  assert.equal(text(await agent.callTool({ name: 'get_secret', arguments: { name: 'API_DA_LOJA' } })), VALUE);
});

test('a prompt sent to the headless model carries no stored value', async () => {
  const thread = await callOk(k.url, 'POST', '/api/chat/threads', {});
  const sent = await call(k.url, 'POST', `/api/chat/threads/${thread.id}/messages`, {
    body: { text: `por que a conexão do pagamento com ${VALUE} falhou?` },
  });
  assert.equal(sent.status, 200, sent.text);
  const prompt = readFileSync(join(record, 'claude.stdin'), 'utf8');
  assert.ok(prompt.includes(`pagamento com ${MARK} falhou`), 'the user message, masked');
  assert.ok(!prompt.includes(VALUE) && !prompt.includes(GLOBAL_VALUE), 'no stored value in the prompt');
  // The answer and the thread quote the transcripts (sources) and the message: hidden there too.
  const thread2 = await call(k.url, 'GET', `/api/chat/threads/${thread.id}`);
  for (const body of [sent.text, thread2.text]) {
    assert.ok(body.includes(MARK), body);
    assert.ok(!body.includes(VALUE) && !body.includes(GLOBAL_VALUE), body);
  }
});

test('a deleted secret is no longer hidden', async () => {
  const list = await callOk(k.url, 'GET', '/api/secrets');
  const global = list.find((s) => s.name === 'GLOBAL');
  assert.equal((await call(k.url, 'DELETE', `/api/secrets/${global.id}`)).status, 204);
  const transcript = await call(k.url, 'GET', `/api/sessions/${sessionId}/transcript`);
  assert.ok(transcript.text.includes(GLOBAL_VALUE), 'the deleted value shows again');
  assert.ok(!transcript.text.includes(VALUE), 'the stored one stays hidden');
});
