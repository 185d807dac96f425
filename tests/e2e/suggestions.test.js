// The review queue over HTTP: listing and paging, accepting each type once
// (also under a race), reject and defer only from the states that allow
// them, edits checked before anything changes, and a project chosen at
// accept time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { startKelvra, call, followEvents } from './helpers.js';

let k, events;
before(async () => {
  k = await startKelvra();
  ({ ws: k.ws, list: events } = await followEvents(k.url));
});
after(async () => {
  k.ws?.close();
  await k?.stop();
});

const post = (path, body) => call(k.url, 'POST', path, { body });
async function project(name) {
  return (await post('/api/projects', { name })).json;
}
async function suggest(fields) {
  const r = await post('/api/suggestions', { title: 'T', ...fields, payload: JSON.stringify(fields.payload ?? {}) });
  assert.equal(r.status, 201, r.text);
  return r.json;
}
const memory = async (pid) => (await call(k.url, 'GET', `/api/projects/${pid}/memory`)).json.content;
const skills = async (pid) => (await call(k.url, 'GET', `/api/skills?project_id=${pid}`)).json;

test('listing is newest first, filtered, paged and counted', async () => {
  const p = await project('Fila');
  const made = [];
  for (let i = 0; i < 5; i++) made.push(await suggest({ project_id: p.id, type: 'add_memory', title: `s${i}`, payload: { content: 'x' } }));
  const all = (await call(k.url, 'GET', `/api/suggestions?project_id=${p.id}`)).json;
  assert.deepEqual(all.map((s) => s.title), ['s4', 's3', 's2', 's1', 's0']);
  assert.equal(all[0].payload, '{"content":"x"}');
  assert.equal(all[0].origin, 'incremental');
  const page = (await call(k.url, 'GET', `/api/suggestions?project_id=${p.id}&limit=2`)).json;
  assert.deepEqual(page.map((s) => s.title), ['s4', 's3']);
  const next = (await call(k.url, 'GET', `/api/suggestions?project_id=${p.id}&limit=2&before=${page[1].created_at}`)).json;
  assert.ok(next.every((s) => s.created_at < page[1].created_at));
  for (const q of ['limit=0', 'limit=1001', 'limit=x', 'before=ontem'])
    assert.equal((await call(k.url, 'GET', `/api/suggestions?${q}`)).status, 400, q);
  assert.ok((await call(k.url, 'GET', '/api/suggestions/count?status=pending')).json.count >= 5);
  const one = await call(k.url, 'GET', `/api/suggestions/${made[2].id}`);
  assert.equal(one.status, 200);
  assert.equal(one.json.title, 's2');
  const none = await call(k.url, 'GET', '/api/suggestions/nada');
  assert.equal(none.status, 404);
  assert.equal(none.json.error, 'sugestão não encontrada');
  assert.deepEqual((await post('/api/suggestions', { type: '', title: 'x' })).json, { error: 'type e title obrigatórios' });
  const huge = await post('/api/suggestions', { type: 'add_memory', title: 'x', payload: JSON.stringify({ content: 'x'.repeat(1 << 20) }) });
  assert.equal(huge.status, 413);
});

test('two accepts at once: one applies, the other is refused, the memory grows once', async () => {
  const p = await project('Corrida');
  await call(k.url, 'PUT', `/api/projects/${p.id}/memory`, { body: { content: 'A', note: '' } });
  const s = await suggest({ project_id: p.id, type: 'add_memory', title: 'Regra', payload: { content: 'B' } });
  const [a, b] = await Promise.all([post(`/api/suggestions/${s.id}/accept`), post(`/api/suggestions/${s.id}/accept`)]);
  assert.deepEqual([a.status, b.status].sort(), [200, 409]);
  const loser = a.status === 409 ? a : b;
  assert.equal(loser.json.error, `sugestão já resolvida: ${s.id} (accepted)`);
  assert.equal(await memory(p.id), 'A\n\nB');
  assert.equal(readFileSync(join(k.dataDir, 'projects', p.slug, 'memory.md'), 'utf8'), 'A\n\nB');
  for (const action of ['reject', 'defer', 'accept']) assert.equal((await post(`/api/suggestions/${s.id}/${action}`)).status, 409, action);
  assert.ok(events.some((e) => e.type === 'suggestion.resolved' && e.payload.id === s.id && e.payload.status === 'accepted'));

  // Concurrent appends of different suggestions both land.
  const more = await Promise.all(['C', 'D', 'E'].map((c) => suggest({ project_id: p.id, type: 'add_correction', payload: { content: c } })));
  await Promise.all(more.map((m) => post(`/api/suggestions/${m.id}/accept`)));
  const text = await memory(p.id);
  for (const c of ['C', 'D', 'E']) assert.ok(text.includes(`\n\n${c}`), text);
});

test('reject and defer move only from the states that allow them', async () => {
  const s = await suggest({ type: 'add_memory', payload: { content: 'x' } });
  const deferred = await post(`/api/suggestions/${s.id}/defer`);
  assert.equal(deferred.json.status, 'deferred');
  assert.equal((await post(`/api/suggestions/${s.id}/defer`)).status, 409);
  assert.equal((await post(`/api/suggestions/${s.id}/reject`)).json.status, 'rejected');
  assert.equal((await post(`/api/suggestions/${s.id}/defer`)).status, 409);
  assert.equal((await post('/api/suggestions/nope/reject')).status, 404);

  // A rejected detected secret is remembered as not a secret.
  const secret = await suggest({ type: 'secret.detected', payload: { mode: 'value', hash: 'ab12' } });
  assert.equal((await post(`/api/suggestions/${secret.id}/reject`)).status, 200);
  const rows = execFileSync('sqlite3', [join(k.dataDir, 'kelvra.db'), "SELECT hash FROM secret_suppressions"]).toString().trim();
  assert.equal(rows, 'ab12');
  assert.equal((await post('/api/suggestions/nope/accept')).status, 404);
});

test('edits are checked first; a suggestion without project takes one at accept', async () => {
  const p = await project('Edições');
  const s = await suggest({ type: 'add_memory', title: 'Original', payload: { content: 'orig' } });
  const cases = [
    [{ payload: '[1,2]' }, 400, /^payload inválido/],
    [{ payload: '{nope' }, 400, /^payload inválido/],
    [{ payload: '{"content": 3}' }, 400, /^payload inválido/],
    [{}, 400, /^sugestão sem projeto$/],
  ];
  for (const [body, status, msg] of cases) {
    const r = await post(`/api/suggestions/${s.id}/accept`, body);
    assert.equal(r.status, status, JSON.stringify(body));
    assert.match(r.json.error, msg);
  }
  let stored = (await call(k.url, 'GET', '/api/suggestions?status=pending')).json.find((x) => x.id === s.id);
  assert.equal(stored.payload, '{"content":"orig"}');
  assert.equal(stored.title, 'Original');
  const ok = await post(`/api/suggestions/${s.id}/accept`, { title: '', payload: '{"content":"editado"}', project_id: p.id });
  assert.equal(ok.status, 200, ok.text);
  assert.equal(ok.json.title, 'Original');
  assert.equal(ok.json.project_id, p.id);
  assert.equal(await memory(p.id), 'editado');
});

test('accepting each type changes the knowledge base as it should', async () => {
  const p = await project('Tipos');
  const created = await suggest({ project_id: p.id, type: 'create_skill', payload: { name: 'Deploy', content: 'v1' } });
  assert.equal((await post(`/api/suggestions/${created.id}/accept`)).status, 200);
  const [deploy] = await skills(p.id);
  assert.equal(deploy.content, 'v1');
  assert.ok(existsSync(join(k.dataDir, 'projects', p.slug, 'skills', `${deploy.slug}.md`)));

  const corr = await suggest({ project_id: p.id, skill_id: deploy.id, type: 'skill.correction', payload: { content: 'v2' } });
  assert.equal((await post(`/api/suggestions/${corr.id}/accept`)).status, 200);
  let now = (await skills(p.id)).find((x) => x.id === deploy.id);
  assert.equal(now.content, 'v2');
  assert.equal(now.active_generation, 2);
  assert.ok(events.some((e) => e.type === 'skill.generation.created' && e.payload.skill_id === deploy.id && e.payload.generation === 2));

  // An update proposed against an older content is refused once the skill changed.
  const stale = await suggest({ project_id: p.id, skill_id: deploy.id, type: 'update_skill', payload: { name: 'Deploy', content: 'v3', base_updated_at: 1 } });
  const refused = await post(`/api/suggestions/${stale.id}/accept`);
  assert.equal(refused.status, 409);
  const fresh = await suggest({ project_id: p.id, skill_id: deploy.id, type: 'update_skill', payload: { name: 'Deploy', content: 'v3', base_updated_at: now.updated_at } });
  assert.equal((await post(`/api/suggestions/${fresh.id}/accept`)).status, 200);
  now = (await skills(p.id)).find((x) => x.id === deploy.id);
  assert.equal(now.content, 'v3');
  assert.equal(now.active_generation, 2, 'an update keeps the generation');

  const variant = await suggest({ project_id: p.id, skill_id: deploy.id, type: 'skill.variant', payload: { name: 'Deploy rápido', content: 'vv', parent_skill_ids: [deploy.id] } });
  assert.equal((await post(`/api/suggestions/${variant.id}/accept`)).status, 200);
  assert.equal((await skills(p.id)).length, 2);

  const pipe = await suggest({
    project_id: p.id,
    type: 'pipeline',
    payload: { name: 'Entrega', steps: [{ skill_id: deploy.id }, { skill_id: 'sumiu' }, { skill_id: (await skills(p.id))[0].id }] },
  });
  assert.equal((await post(`/api/suggestions/${pipe.id}/accept`)).status, 200);
  assert.equal((await skills(p.id)).length, 3);

  const short = await suggest({ project_id: p.id, type: 'pipeline', payload: { steps: [{ skill_id: deploy.id }] } });
  const one = await post(`/api/suggestions/${short.id}/accept`);
  assert.equal(one.status, 500);
  assert.equal(one.json.error, 'pipeline exige pelo menos 2 etapas válidas, obtidas 1');

  const proj = await suggest({ type: 'create_project', title: 'Loja', payload: { name: '  ', content: 'X', dirs: ['/srv/loja'] } });
  assert.equal((await post(`/api/suggestions/${proj.id}/accept`)).status, 200);
  const loja = (await call(k.url, 'GET', '/api/projects')).json.find((x) => x.name === 'Loja');
  assert.deepEqual(loja.dirs, ['/srv/loja']);
  assert.equal(await memory(loja.id), 'X');

  const secret = await suggest({ project_id: p.id, type: 'secret.detected', payload: { hash: 'abc' } });
  const unknown = await post(`/api/suggestions/${secret.id}/accept`);
  assert.equal(unknown.status, 500);
  assert.equal(unknown.json.error, 'tipo de sugestão desconhecido: secret.detected');
  const still = (await call(k.url, 'GET', '/api/suggestions?type=secret.detected')).json[0];
  assert.equal(still.status, 'pending', 'a failed accept changes nothing');
});

test('retyping a variant as a learned skill makes it a new skill', async () => {
  const p = await project('Retipo');
  await post(`/api/projects/${p.id}/skills`, { name: 'Base', content: 'base' });
  const [base] = await skills(p.id);
  const s = await suggest({ project_id: p.id, skill_id: base.id, type: 'skill.variant', payload: { name: 'Nova', content: 'n', parent_skill_ids: [base.id] } });
  const r = await call(k.url, 'PUT', `/api/suggestions/${s.id}/type`, { body: { type: 'skill.learned' } });
  assert.equal(r.status, 200);
  assert.equal(r.json.skill_id, null);
  assert.equal(JSON.parse(r.json.payload).parent_skill_ids, undefined);
  assert.equal((await post(`/api/suggestions/${s.id}/accept`)).status, 200);
  const after = await skills(p.id);
  assert.equal(after.length, 2);
  assert.equal(after.find((x) => x.id === base.id).content, 'base');
  assert.equal((await call(k.url, 'PUT', `/api/suggestions/${s.id}/type`, { body: { type: 'skill.correction' } })).status, 404);
});
