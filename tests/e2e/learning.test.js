// Learning from history through the real server: the import pass at start,
// a session that grows, our own headless runs kept out of the history, the
// history and transcript routes, and sweeps in batches that fit the budget.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, appendFileSync, existsSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startKelvra, call, tempDir, FAKES, followEvents, until } from './helpers.js';

const here = dirname(fileURLToPath(import.meta.url));
const FIXTURE = resolve(here, '../fixtures/claude/projects/-home-dev-project/b693caf5-b684-493e-adfa-072650734236.jsonl');
const FIXTURE_ID = 'b693caf5-b684-493e-adfa-072650734236';

// A Claude Code session file made from the fixture, with its own id and a
// first message of our choosing; `pad` adds that many bytes of conversation.
function sessionText(id, firstMessage = 'call the echo tool', pad = 0) {
  let text = readFileSync(FIXTURE, 'utf8').replaceAll(FIXTURE_ID, id).replaceAll('call the echo tool', firstMessage);
  if (pad > 0) {
    const line = JSON.stringify({
      type: 'user', sessionId: id, uuid: `${id}-pad`, timestamp: '2026-12-15T03:00:00.000Z',
      message: { role: 'user', content: 'erro ao compilar: ' + 'x'.repeat(pad) },
    });
    text += line + '\n';
  }
  return text;
}

let k, record, projects, events;
const get = async (path) => (await call(k.url, 'GET', path)).json;

before(async () => {
  const root = tempDir();
  record = join(root, 'record');
  projects = join(root, 'home', '.claude', 'projects', '-home-dev-project');
  mkdirSync(projects, { recursive: true });
  writeFileSync(join(projects, `${FIXTURE_ID}.jsonl`), readFileSync(FIXTURE));
  k = await startKelvra({
    root,
    env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_RECORD: record,
      // Each model run takes a moment, so a second sweep meets the first.
      FAKE_SLEEP: '0.3' },
  });
  ({ ws: k.ws, list: events } = await followEvents(k.url));
});
after(async () => {
  k.ws?.close();
  await k?.stop();
});

test('the pass at start imports the session with the CLI\'s own dates, and a second pass imports nothing', async () => {
  const page = await until(async () => {
    const h = await get('/api/history?adapter=claude-code');
    return h.total >= 1 && h;
  }, 'the import at start');
  const s = page.sessions.find((x) => x.external_ref === FIXTURE_ID);
  assert.equal(s.mode, 'observed');
  assert.equal(s.cli_started_at, Date.parse('2026-12-15T02:20:39.224Z'));
  assert.ok(s.cli_updated_at >= s.cli_started_at);
  assert.ok(s.started_at > s.cli_updated_at, 'started_at stays the time of the import');
  assert.ok(s.event_count > 0);

  const learning = await get('/api/learning');
  assert.equal(learning.import.last.by_adapter['claude-code'].imported, 1);
  const again = await call(k.url, 'POST', '/api/import');
  assert.equal(again.status, 202);
  await until(async () => (await get('/api/learning')).import.last.started_at > learning.import.last.finished_at, 'a second pass');
  await until(async () => !(await get('/api/learning')).import.running, 'the pass to end');
  const after2 = await get('/api/learning');
  assert.equal(after2.import.last.imported, 0);
  assert.equal(after2.import.last.updated, 0);
  assert.equal((await get('/api/history?adapter=claude-code')).total, page.total);
});

test('a session that grows gains only its new events, seen by the watcher', async () => {
  const before = (await get('/api/history')).sessions.find((x) => x.external_ref === FIXTURE_ID);
  appendFileSync(join(projects, `${FIXTURE_ID}.jsonl`), sessionText(FIXTURE_ID).split('\n').find((l) => l.includes('"parentUuid":null')).replace(/"uuid":"[^"]*"/, '"uuid":"grown"') + '\n');
  const grown = await until(async () => {
    const s = (await get('/api/history')).sessions.find((x) => x.external_ref === FIXTURE_ID);
    return s.event_count > before.event_count && s;
  }, 'the appended event');
  assert.equal(grown.event_count, before.event_count + 1);
  assert.equal(grown.id, before.id);
  await until(() => events.some((e) => e.type === 'session.updated' && e.payload.id === before.id), 'session.updated');
});

test('the transcript is paged and found by event number; bad parameters are refused', async () => {
  const s = (await get('/api/history')).sessions.find((x) => x.external_ref === FIXTURE_ID);
  const first = await get(`/api/sessions/${s.id}/transcript?limit=2`);
  assert.equal(first.total, s.event_count);
  assert.equal(first.offset, 0);
  assert.deepEqual(first.events.map((e) => e.seq), [1, 2]);
  const around = await get(`/api/sessions/${s.id}/transcript?limit=2&seq=4`);
  assert.equal(around.offset, 2);
  assert.deepEqual(around.events.map((e) => e.seq), [3, 4]);
  for (const q of ['limit=0', 'limit=x', 'offset=-1', 'seq=0'])
    assert.equal((await call(k.url, 'GET', `/api/sessions/${s.id}/transcript?${q}`)).status, 400, q);
  const missing = await call(k.url, 'GET', '/api/sessions/nada/transcript');
  assert.equal(missing.status, 404);
  assert.equal(missing.json.error, 'sessão não encontrada');
  for (const q of ['mode=outro', 'limit=201', 'offset=x'])
    assert.equal((await call(k.url, 'GET', `/api/history?${q}`)).status, 400, q);
  const filtered = await get('/api/history?mode=wrapper');
  assert.equal(filtered.total, 0);
  const byTitle = await get(`/api/history?q=${encodeURIComponent(s.title.slice(0, 6))}`);
  assert.ok(byTitle.sessions.some((x) => x.id === s.id));
  assert.equal((await get('/api/history?q=%25')).total, 0, 'a % in the text is literal');
});

test('sweeps run in batches under the prompt budget, one at a time, and our own runs never come back', async () => {
  // Many pending sessions with long transcripts, and a small budget.
  for (let i = 0; i < 12; i++) {
    const id = `00000000-0000-4000-8000-0000000000${String(i).padStart(2, '0')}`;
    writeFileSync(join(projects, `${id}.jsonl`), sessionText(id, `tarefa ${i}`, 6000));
  }
  await call(k.url, 'POST', '/api/import');
  await until(async () => (await get('/api/learning')).pending >= 13, 'the new sessions');
  assert.equal((await call(k.url, 'PUT', '/api/settings', { body: { distill_prompt_kib: '16' } })).status, 200);

  const sweeping = call(k.url, 'POST', '/api/sweep');
  await until(async () => (await get('/api/learning')).sweep.running, 'the sweep to start');
  const overlap = await call(k.url, 'POST', '/api/sweep');
  assert.equal(overlap.status, 409);
  assert.equal(overlap.json.error, 'varredura em andamento');
  const done = await sweeping;
  assert.equal(done.status, 200, done.text);
  assert.ok(done.json.sessions >= 13);

  const sizes = readFileSync(join(record, 'claude.sizes'), 'utf8').trim().split('\n').map(Number);
  assert.ok(sizes.length >= 3, `several batches, got ${sizes.length}`);
  for (const n of sizes) assert.ok(n <= 16 * 1024, `prompt of ${n} bytes`);
  // The events travel apart from the answer: wait for the last batch's.
  await until(() => events.some((e) => e.type === 'sweep.finished'), 'sweep.finished');
  const progress = events.filter((e) => e.type === 'sweep.progress');
  assert.ok(progress.length >= 3);
  assert.deepEqual(progress.map((e) => e.payload.done), progress.map((_, i) => i + 1));
  assert.equal(progress.at(-1).payload.done, progress.at(-1).payload.total);
  assert.equal((await get('/api/learning')).pending, 0);

  // Each run was given its session id on the command line, recorded before
  // it started; a session file with that id (as the real program leaves
  // one) is not imported, whatever it holds.
  const args = readFileSync(join(record, 'claude.args'), 'utf8').split('\0');
  const own = args[args.indexOf('--session-id') + 1];
  assert.match(own, /^[0-9a-f-]{36}$/);
  writeFileSync(join(projects, `${own}.jsonl`), sessionText(own, 'qualquer coisa'));
  const lastPass = (await get('/api/learning')).import.last.finished_at;
  await call(k.url, 'POST', '/api/import');
  await until(async () => (await get('/api/learning')).import.last.finished_at > lastPass, 'a pass');
  assert.equal((await get('/api/history')).sessions.filter((x) => x.external_ref === own).length, 0);
});
