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

test('the settings catalogue reads back defaults and stored values, and refuses values out of range', async () => {
  const fresh = (await call(k.url, 'GET', '/api/settings/all')).json;
  const byKey = Object.fromEntries(fresh.map((s) => [s.key, s]));
  assert.deepEqual(
    fresh.map((s) => [s.key, s.value]),
    [
      ['headless_adapter', 'claude-code'],
      ['headless_timeout_s', '600'],
      ['retention_days', '30'],
      ['handoff_threshold_pct', '80'],
      ['secret_approval_timeout_s', '120'],
      ['health_consec_failures', '2'],
      ['health_min_success_rate', ''],
      ['auto_daily_cap', '3'],
      ['distill_prompt_kib', '96'],
    ],
  );
  assert.deepEqual(byKey.headless_timeout_s, { key: 'headless_timeout_s', value: '600', default: '600', kind: 'number', min: 30, max: 7200 });
  assert.deepEqual(byKey.headless_adapter, { key: 'headless_adapter', value: 'claude-code', default: 'claude-code', kind: 'adapter', min: null, max: null });

  await call(k.url, 'PUT', '/api/settings', { body: { handoff_threshold_pct: '50', auto_daily_cap: '0' } });
  const after = Object.fromEntries((await call(k.url, 'GET', '/api/settings/all')).json.map((s) => [s.key, s.value]));
  assert.equal(after.handoff_threshold_pct, '50');
  assert.equal(after.auto_daily_cap, '0');

  // All or nothing: one value out of range stores none of the body.
  const bad = await call(k.url, 'PUT', '/api/settings', { body: { auto_daily_cap: '5', headless_timeout_s: '10' } });
  assert.equal(bad.status, 400);
  assert.equal(bad.json.error, 'valor inválido para headless_timeout_s: "10" (use um número inteiro de 30 a 7200)');
  const kept = Object.fromEntries((await call(k.url, 'GET', '/api/settings/all')).json.map((s) => [s.key, s.value]));
  assert.equal(kept.auto_daily_cap, '0');
  assert.equal(kept.headless_timeout_s, '600');
  // The two-member answer of GET /api/settings is unchanged.
  assert.deepEqual(Object.keys((await call(k.url, 'GET', '/api/settings')).json).sort(), ['headless_adapter', 'retention_days']);
});

test('retention reports the period it applies and the sweep made at start', async () => {
  let r;
  for (let i = 0; i < 200 && !r?.last_run; i++) {
    if (i) await new Promise((res) => setTimeout(res, 25));
    r = (await call(k.url, 'GET', '/api/retention')).json;
  }
  assert.deepEqual({ ...r, last_run: { ...r.last_run, at: 0 } }, { days: 30, never: false, setting: '', last_run: { at: 0, pruned: 0, error: '' } });
  await call(k.url, 'PUT', '/api/settings', { body: { retention_days: '999999999999' } });
  const never = (await call(k.url, 'GET', '/api/retention')).json;
  assert.equal(never.never, true);
  assert.equal(never.setting, '999999999999');
  await call(k.url, 'PUT', '/api/settings', { body: { retention_days: '30' } });
});
