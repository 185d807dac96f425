// Adding directories to an existing project, and reading every setting the
// settings page edits.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKelvra, call } from './helpers.js';

let k;
before(async () => {
  k = await startKelvra();
});
after(async () => {
  await k?.stop();
});

test('directories are added to a project', async () => {
  const p = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Dirs', dirs: ['/b'] } })).json;
  const r = await call(k.url, 'POST', `/api/projects/${p.id}/dirs`, { body: { dirs: ['/a', '/b'] } });
  assert.equal(r.status, 200);
  assert.deepEqual(r.json.dirs, ['/a', '/b']);
  const cases = [
    [p.id, {}, 400, 'dirs obrigatório'],
    [p.id, { dirs: ['relativo'] }, 400, 'diretório deve ser um caminho absoluto: relativo'],
    ['nope', { dirs: ['/x'] }, 404, 'projeto não encontrado'],
  ];
  for (const [id, body, status, error] of cases) {
    const bad = await call(k.url, 'POST', `/api/projects/${id}/dirs`, { body });
    assert.equal(bad.status, status);
    assert.deepEqual(bad.json, { error });
  }
  assert.deepEqual((await call(k.url, 'GET', `/api/projects/${p.id}`)).json.dirs, ['/a', '/b']);
});

test('every edited setting reads back with its default or stored value', async () => {
  const fresh = (await call(k.url, 'GET', '/api/settings/all')).json;
  assert.deepEqual(fresh, {
    auto_daily_cap: '3',
    handoff_threshold_pct: '80',
    headless_adapter: 'claude-code',
    health_consec_failures: '2',
    health_min_success_rate: '',
    retention_days: '30',
    secret_approval_timeout_s: '120',
  });
  await call(k.url, 'PUT', '/api/settings', { body: { handoff_threshold_pct: '50', auto_daily_cap: '0' } });
  const after = (await call(k.url, 'GET', '/api/settings/all')).json;
  assert.equal(after.handoff_threshold_pct, '50');
  assert.equal(after.auto_daily_cap, '0');
  // The two-member answer of GET /api/settings is unchanged.
  assert.deepEqual(Object.keys((await call(k.url, 'GET', '/api/settings')).json).sort(), ['headless_adapter', 'retention_days']);
});
