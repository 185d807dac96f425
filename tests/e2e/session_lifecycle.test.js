// What a session leaves behind and how it goes: exit status and last output
// of a program that fails at start, sessions ended by a server restart,
// titles from the first typed line, the two-step handoff, and deleting
// sessions, skills and projects.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import WebSocket from 'ws';
import { startKelvra, call, authHeaders, FAKES, tempDir, followEvents } from './helpers.js';
import { waitFor, launchedArgs, forgetLaunch } from './fake_cli.js';

const servers = [];
after(async () => {
  for (const k of servers) await k.stop();
});

async function server(env = {}, opts = {}) {
  const record = tempDir('kelvra-record-');
  const k = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_RECORD: record, ...env }, ...opts });
  servers.push(k);
  k.record = record;
  // Detection runs each fake once with --version, which records too: let it
  // finish so it cannot overwrite the record of a launch.
  await call(k.url, 'GET', '/api/adapters');
  return k;
}

async function session(k, id) {
  return (await call(k.url, 'GET', `/api/sessions/${id}`)).json;
}

async function until(k, id, pred, what) {
  for (let i = 0; i < 500; i++) {
    const s = await session(k, id);
    if (pred(s)) return s;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('timed out waiting for ' + what);
}

function typeInto(k, id, text) {
  const ws = new WebSocket(`ws://127.0.0.1:${k.port}/api/sessions/${id}/term`, { headers: authHeaders(k.url) });
  return new Promise((res, rej) => {
    ws.on('open', () => {
      ws.send(JSON.stringify({ type: 'stdin', data: text }));
      setTimeout(() => {
        ws.close();
        res();
      }, 100);
    });
    ws.on('unexpected-response', (_q, r) => rej(new Error('status ' + r.statusCode)));
  });
}

test('a CLI that fails at start keeps its exit status and last output', async () => {
  const k = await server({ FAKE_START_FAIL: 'Error: not logged in', FAKE_START_FAIL_ONLY: 'codex' });
  const r = await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'codex', skill: '' } });
  assert.equal(r.status, 201, r.text);
  const s = await until(k, r.json.id, (s) => s.status === 'ended', 'the failed session to end');
  assert.equal(s.exit_code, 1);
  assert.equal(s.exit_signal, null);
  assert.equal(s.failed, true);
  const out = await call(k.url, 'GET', `/api/sessions/${s.id}/output`);
  assert.equal(out.status, 200);
  assert.equal(out.headers.get('content-type'), 'application/octet-stream');
  assert.match(out.text, /Error: not logged in/);

  // A program that runs and is stopped did not fail: it ends by a signal.
  const ok = (await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code', skill: '' } })).json;
  await call(k.url, 'POST', `/api/sessions/${ok.id}/kill`);
  const killed = await until(k, ok.id, (s) => s.exit_signal !== null, 'the kill to be recorded');
  assert.equal(killed.exit_code, null);
  assert.equal(killed.end_note, 'encerrada pelo usuário');
  assert.equal(killed.failed, false);

  assert.equal((await call(k.url, 'GET', '/api/sessions/nope/output')).status, 404);
});

test('sessions left running by a stopped server end at the next start', async () => {
  const k = await server();
  const s = (await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code', skill: '' } })).json;
  assert.equal(s.status, 'active');
  await k.stop({ keep: true });
  const again = await startKelvra({ root: k.root, env: { PATH: `${FAKES}:${process.env.PATH}` } });
  servers.push(again);
  const after = await session(again, s.id);
  assert.equal(after.status, 'ended');
  assert.equal(after.end_note, 'servidor reiniciado');
  assert.deepEqual((await call(again.url, 'GET', '/api/sessions/active')).json, []);
  assert.equal((await call(again.url, 'GET', `/api/sessions/${s.id}/term`)).status, 404);
});

test('titles: given at launch, else the first line typed, and renamed', async () => {
  const k = await server();
  const given = (await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code', title: 'Revisar PR' } })).json;
  assert.equal(given.title, 'Revisar PR');
  await typeInto(k, given.id, 'outra coisa\r');

  const typed = (await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code' } })).json;
  assert.equal(typed.title, '');
  // Arrow keys, a mistake erased with backspace, then Enter.
  await typeInto(k, typed.id, '\x1b[Acorrigir bug do loginx\x7f\r');
  const titled = await until(k, typed.id, (s) => s.title !== '', 'the typed title');
  assert.equal(titled.title, 'corrigir bug do login');
  assert.equal((await session(k, given.id)).title, 'Revisar PR');

  const renamed = await call(k.url, 'PATCH', `/api/sessions/${typed.id}`, { body: { title: 'Login quebrado' } });
  assert.equal(renamed.status, 200);
  assert.equal(renamed.json.title, 'Login quebrado');
  const cases = [
    [{ title: 'x'.repeat(201) }, 400],
    ['[1]', 400],
  ];
  for (const [body, status] of cases)
    assert.equal((await call(k.url, 'PATCH', `/api/sessions/${typed.id}`, { body })).status, status, JSON.stringify(body));
  assert.equal((await call(k.url, 'PATCH', '/api/sessions/nope', { body: { title: 'x' } })).status, 404);
  assert.equal((await session(k, typed.id)).title, 'Login quebrado');
});

test('the model chosen at launch reaches the CLI; one that reads as an option is refused', async () => {
  const k = await server();
  forgetLaunch(k.record);
  const r = await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code', model: 'opus' } });
  assert.equal(r.status, 201, r.text);
  const args = await launchedArgs(k.record);
  assert.equal(args[args.indexOf('--model') + 1], 'opus');
  const bad = await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code', model: '--dangerously-skip-permissions' } });
  assert.equal(bad.status, 400);
  assert.match(bad.json.error, /^modelo inválido/);
});

test('handoff in two steps: the summary first, then the edited summary starts the new session', async () => {
  const k = await server({ FAKE_ANSWER: '## Estado atual\nresumo do modelo' });
  const p = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Handoff' } })).json;
  const old = (await call(k.url, 'POST', `/api/projects/${p.id}/sessions`, { body: { adapter: 'claude-code', title: 'Migração' } })).json;
  const sum = await call(k.url, 'POST', `/api/sessions/${old.id}/handoff/summary`);
  assert.equal(sum.status, 200, sum.text);
  assert.match(sum.json.summary, /resumo do modelo/);
  assert.equal(sum.json.adapter, 'claude-code');
  assert.equal((await session(k, old.id)).status, 'active', 'the summary alone starts nothing');

  forgetLaunch(k.record);
  const h = await call(k.url, 'POST', `/api/sessions/${old.id}/handoff`, { body: { summary: 'Resumo editado pelo usuário' } });
  assert.equal(h.status, 200, h.text);
  const args = await launchedArgs(k.record);
  assert.match(args.at(-1), /Resumo editado pelo usuário/);
  assert.doesNotMatch(args.at(-1), /resumo do modelo/);
  const next = await session(k, h.json.new_id);
  assert.equal(next.title, 'Continuação: Migração');
  assert.equal(next.continues, old.id);
  assert.equal((await session(k, old.id)).summary, 'Resumo editado pelo usuário');
  assert.equal((await call(k.url, 'POST', '/api/sessions/nope/handoff/summary')).status, 404);
});

test('deleting sessions, skills and projects', async () => {
  const k = await server();
  const { ws, list: events } = await followEvents(k.url);

  // A running session cannot go; an ended one goes with its transcript, output and scratch workspace.
  const userDir = join(k.home, 'meu-codigo');
  mkdirSync(userDir, { recursive: true });
  writeFileSync(join(userDir, 'main.c'), 'int main(){}');
  const free = (await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code', dirs: [userDir] } })).json;
  assert.equal(readlinkSync(join(free.workspace_dir, 'meu-codigo')), userDir);
  const busy = await call(k.url, 'DELETE', `/api/sessions/${free.id}`);
  assert.equal(busy.status, 409);
  assert.deepEqual(busy.json, { error: 'sessão em execução: encerre-a antes de excluir' });
  await call(k.url, 'POST', `/api/sessions/${free.id}/kill`);
  await until(k, free.id, (s) => s.exit_signal !== null, 'the kill');
  assert.equal((await call(k.url, 'GET', `/api/sessions/${free.id}/output`)).status, 200);
  assert.equal((await call(k.url, 'DELETE', `/api/sessions/${free.id}`)).status, 204);
  assert.equal((await call(k.url, 'GET', `/api/sessions/${free.id}`)).status, 404);
  assert.equal((await call(k.url, 'GET', `/api/sessions/${free.id}/output`)).status, 404);
  assert.equal(existsSync(free.workspace_dir), false);
  assert.equal(existsSync(join(userDir, 'main.c')), true, "the user's folder behind the link stays");
  assert.deepEqual((await call(k.url, 'DELETE', `/api/sessions/${free.id}`)).json, { error: 'sessão não encontrada' });

  // A skill: its mirror file goes.
  const p = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Apagar', dirs: [userDir, '/srv/outro'] } })).json;
  await call(k.url, 'PUT', `/api/projects/${p.id}/memory`, { body: { content: 'memória', note: '' } });
  const skill = (await call(k.url, 'POST', `/api/projects/${p.id}/skills`, { body: { name: 'Deploy', content: 'passos' } })).json;
  const skillFile = join(k.dataDir, 'projects', p.slug, 'skills', `${skill.slug}.md`);
  assert.equal(existsSync(skillFile), true);
  assert.equal((await call(k.url, 'DELETE', `/api/skills/${skill.id}`)).status, 204);
  assert.equal(existsSync(skillFile), false);
  assert.deepEqual((await call(k.url, 'DELETE', `/api/skills/${skill.id}`)).json, { error: 'skill não encontrada' });

  // A project: refused while one of its sessions runs; then its records,
  // mirror and workspace of links go, its sessions stay without project.
  const running = (await call(k.url, 'POST', `/api/projects/${p.id}/sessions`, { body: { adapter: 'claude-code' } })).json;
  const refused = await call(k.url, 'DELETE', `/api/projects/${p.id}`);
  assert.equal(refused.status, 409);
  assert.deepEqual(refused.json, { error: 'o projeto tem sessões em execução' });
  await call(k.url, 'POST', `/api/sessions/${running.id}/kill`);
  await until(k, running.id, (s) => s.status === 'ended', 'the kill');
  const workspace = join(k.dataDir, 'workspaces', p.slug);
  assert.equal(existsSync(workspace), true);
  assert.equal((await call(k.url, 'DELETE', `/api/projects/${p.id}`)).status, 204);
  assert.equal((await call(k.url, 'GET', `/api/projects/${p.id}`)).status, 404);
  assert.equal(existsSync(workspace), false);
  assert.equal(existsSync(join(k.dataDir, 'projects', p.slug)), false);
  assert.equal(existsSync(join(userDir, 'main.c')), true);
  assert.equal((await session(k, running.id)).project_id, '');
  assert.deepEqual((await call(k.url, 'DELETE', `/api/projects/${p.id}`)).json, { error: 'projeto não encontrado' });

  await waitFor(() => events.some((e) => e.type === 'project.deleted' && e.payload.project_id === p.id), 'project.deleted');
  assert.ok(events.some((e) => e.type === 'session.deleted' && e.payload.id === free.id));
  assert.ok(events.some((e) => e.type === 'skill.deleted' && e.payload.skill_id === skill.id && e.payload.project_id === p.id));
  ws.close();
});
