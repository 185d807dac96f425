// The history chat through the real server, the fake CLIs and a scripted
// model: prompts that keep to the budget however long the thread, one answer
// per thread, answers whose JSON carries a secret still giving their
// suggestions (masked), and answers stopped by the button or by a client
// that leaves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startKelvra, call, callOk, tempDir, FAKES, followEvents, authHeaders, until } from './helpers.js';
import { scriptedModel } from './scripted_model.js';

const here = dirname(fileURLToPath(import.meta.url));
const FIXTURE = resolve(here, '../fixtures/claude/projects/-home-dev-project/b693caf5-b684-493e-adfa-072650734236.jsonl');
const FIXTURE_ID = 'b693caf5-b684-493e-adfa-072650734236';
const TOKEN = 'ghp_Zx9Yw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0FeDcBa';
const BUDGET_KIB = 8;

// A Claude Code session made from the fixture, with its own id and first message.
function session(dir, id, firstMessage) {
  const text = readFileSync(FIXTURE, 'utf8').replaceAll(FIXTURE_ID, id).replaceAll('call the echo tool', firstMessage);
  writeFileSync(join(dir, `${id}.jsonl`), text);
}

let k, model, record, events;
const send = (thread, text) => call(k.url, 'POST', `/api/chat/threads/${thread}/messages`, { body: { text } });
const newThread = async (body = {}) => (await callOk(k.url, 'POST', '/api/chat/threads', body)).id;
const thread = (id) => callOk(k.url, 'GET', `/api/chat/threads/${id}`);

before(async () => {
  const root = tempDir();
  record = join(root, 'record');
  const projects = join(root, 'home', '.claude', 'projects', '-home-dev-loja');
  mkdirSync(projects, { recursive: true });
  session(projects, '11111111-1111-4111-8111-111111111111', `configurar o postgres com o token ${TOKEN} ` + 'detalhe '.repeat(3000));
  session(projects, '22222222-2222-4222-8222-222222222222', 'ajustar o cache redis');
  model = scriptedModel(root, [{ name: 'chat', when: 'Chat de Destilação', answer: 'Certo.' }]);
  k = await startKelvra({ root, env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_RECORD: record, ...model.env } });
  ({ ws: k.ws, list: events } = await followEvents(k.url));
  await callOk(k.url, 'PUT', '/api/settings', { distill_prompt_kib: String(BUDGET_KIB) });
  // The importer ran at start: both sessions are in the history.
  await until(async () => (await call(k.url, 'GET', '/api/history?limit=10')).json?.total >= 2, 'the import');
});

after(async () => {
  k?.ws?.close();
  await k?.stop();
});

test('a long thread keeps every prompt under the budget, newest messages first, secrets masked', async () => {
  const id = await newThread({ scope: { clis: ['claude-code'] } });
  const before = model.calls().length;
  for (let i = 0; i < 14; i++) {
    model.set([{ name: 'chat', when: 'Chat de Destilação', answer: `resposta ${i} ` + 'r'.repeat(700) }]);
    const r = await send(id, `pergunta ${i} sobre o postgres ` + 'p'.repeat(700));
    assert.equal(r.status, 200, r.text);
    assert.ok(r.json.sources.length >= 1, r.text);
  }
  const sizes = model.calls().slice(before).map((c) => c.bytes);
  assert.equal(sizes.length, 14);
  for (const s of sizes) assert.ok(s <= BUDGET_KIB * 1024, `prompt of ${s} bytes`);
  const last = readFileSync(join(record, 'claude.stdin'), 'utf8');
  assert.ok(last.includes('USER: pergunta 13 sobre o postgres'), 'the new message');
  assert.ok(last.includes('resposta 12 '), 'the newest answer of the thread');
  assert.ok(!last.includes('pergunta 0 '), 'the oldest messages gave way');
  assert.ok(last.includes('USER: configurar o postgres com o token ghp_****'), 'the matching transcript, masked');
  assert.ok(!last.includes(TOKEN), 'the transcript went out masked');
  const t = await thread(id);
  assert.equal(t.messages.length, 28);
  assert.equal(t.thread.title, 'pergunta 0 sobre o postgres ' + 'p'.repeat(32) + '…');
});

test('two sends to one thread at once: one 409, the stop button ends the first', async () => {
  model.set([{ name: 'chat', when: 'Chat de Destilação', hang: true }]);
  const id = await newThread();
  const first = send(id, 'primeira pergunta');
  await until(async () => (await thread(id)).thread.running_since, 'the answer to start');
  const second = await send(id, 'segunda pergunta');
  assert.equal(second.status, 409, second.text);
  assert.deepEqual(second.json, { error: 'mensagem em andamento neste chat' });

  const stop = await callOk(k.url, 'POST', `/api/chat/threads/${id}/stop`);
  assert.deepEqual(stop, { stopped: true });
  const r = await first;
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.status, 'stopped');
  const t = await thread(id);
  assert.deepEqual(t.messages.map((m) => [m.role, m.status, m.content]), [
    ['user', 'ok', 'primeira pergunta'],
    ['assistant', 'stopped', ''],
  ]);
  assert.equal(t.thread.running_since, null);
  // The thread takes messages again.
  model.set([{ name: 'chat', when: 'Chat de Destilação', answer: 'De novo.' }]);
  assert.equal((await send(id, 'terceira')).json.assistant, 'De novo.');
});

test('a client that leaves stops its answer', async () => {
  model.set([{ name: 'chat', when: 'Chat de Destilação', hang: true }]);
  const id = await newThread();
  const leaving = new AbortController();
  const pending = fetch(`${k.url}/api/chat/threads/${id}/messages`, {
    method: 'POST',
    headers: { ...authHeaders(k.url), 'Content-Type': 'application/json' },
    body: JSON.stringify({ text: 'vou sair' }),
    signal: leaving.signal,
  }).catch((e) => e);
  await until(async () => (await thread(id)).thread.running_since, 'the answer to start');
  leaving.abort();
  await pending;
  const t = await until(async () => {
    const got = await thread(id);
    return got.messages.length === 2 ? got : null;
  }, 'the stopped answer');
  assert.equal(t.messages[1].status, 'stopped');
  const ev = await until(
    () => events.find((e) => e.type === 'chat.message' && e.payload.thread_id === id && e.payload.role === 'assistant'),
    'the chat.message event',
  );
  assert.equal(ev.payload.status, 'stopped');
});

test('a secret inside the answer’s JSON: the suggestions still come, masked', async () => {
  const project = await callOk(k.url, 'POST', '/api/projects', { name: 'Loja' });
  model.set([{
    name: 'chat',
    when: 'Chat de Destilação',
    answer: `Você usou o token ${TOKEN}.\n[{"type":"add_memory","content":"token do banco: ${TOKEN}\\ttab","title":"Token do banco","evidence":"sessão com ${TOKEN}"},` +
      `{"type":"skill.learned","name":"subir o banco","content":"docker compose up\ncom linha crua","title":"Subir o banco","evidence":"sessão"}]`,
  }]);
  const id = await newThread({ scope: { project_id: project.id } });
  const r = await send(id, 'qual token eu usei?');
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.assistant, 'Você usou o token ghp_****.');
  assert.equal(r.json.created_suggestions.length, 2, r.text);
  const [memory, skill] = await Promise.all(r.json.created_suggestions.map((s) => callOk(k.url, 'GET', `/api/suggestions/${s}`)));
  assert.equal(memory.origin, 'chat');
  assert.equal(memory.project_id, project.id);
  assert.equal(JSON.parse(memory.payload).content, 'token do banco: ghp_****\ttab');
  assert.equal(memory.evidence, 'sessão com ghp_****');
  assert.equal(JSON.parse(skill.payload).content, 'docker compose up\ncom linha crua');
  const everything = JSON.stringify([r.json, memory, skill, await thread(id), events]);
  assert.ok(!everything.includes(TOKEN), 'the value never leaves in full');
});

test('a failing model: the question stays, the failure is shown and kept', async () => {
  model.set([{ name: 'chat', when: 'Chat de Destilação', fail: 'limite de uso excedido' }]);
  const id = await newThread();
  const r = await send(id, 'e agora?');
  assert.equal(r.status, 500, r.text);
  assert.match(r.json.error, /^falha ao gerar resposta: claude-code: limite de uso excedido$/);
  const t = await thread(id);
  assert.deepEqual(t.messages.map((m) => [m.role, m.status]), [['user', 'ok'], ['assistant', 'failed']]);
  assert.match(t.messages[1].content, /limite de uso excedido/);
});

test('stopping the server stops the model of a running answer', async () => {
  model.set([{ name: 'chat', when: 'Chat de Destilação', hang: true }]);
  const id = await newThread();
  const before = model.calls().length;
  const pending = send(id, 'vai travar').catch((e) => e);
  const { pid } = await until(() => model.calls()[before], 'the model to be asked');
  assert.doesNotThrow(() => process.kill(pid, 0), 'the model runs');
  await k.stop({ keep: true });
  await pending;
  await until(() => {
    try {
      process.kill(pid, 0);
      return false;
    } catch (e) {
      return e.code === 'ESRCH';
    }
  }, 'the model to be gone');
  assert.match(k.logs(), /kelvra: encerrando/);
});
