// The retrospective endpoints of the real binary over an empty HOME: no runs,
// an inventory that finds nothing (at once and in the background, ending with
// its event), and a run planned, listed and read back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKelvra, call, callOk, followEvents } from './helpers.js';
import { waitFor } from './fake_cli.js';

let k;

before(async () => {
  k = await startKelvra();
});

after(async () => {
  await k?.stop();
});

test('an empty history has no runs', async () => {
  const runs = await call(k.url, 'GET', '/api/retro/runs');
  assert.equal(runs.status, 200, runs.text);
  assert.deepEqual(runs.json, []);
});

test('an empty history inventories to zero', async () => {
  const inv = await call(k.url, 'POST', '/api/retro/inventory', { body: { window_days: 0 } });
  assert.equal(inv.status, 200, inv.text);
  assert.equal(inv.json.estimated_invocations, 0);
  for (const [cli, counts] of Object.entries(inv.json.per_cli)) assert.equal(counts.sessions, 0, cli);

  const events = await followEvents(k.url);
  try {
    const started = await call(k.url, 'POST', '/api/retro/inventory/start', { body: { window_days: 30 } });
    assert.equal(started.status, 202, started.text);
    assert.deepEqual(started.json, { status: 'scanning' });
    const done = await waitFor(() => events.list.find((e) => e.type === 'retro.inventory.done'), 'retro.inventory.done');
    assert.equal(done.payload.error, undefined, JSON.stringify(done.payload));
    assert.equal(done.payload.estimated_invocations, 0);
  } finally {
    events.ws.close();
  }
});

test('a planned run is listed and read back; an unknown one is 404', async () => {
  const created = await call(k.url, 'POST', '/api/retro/runs', {
    body: { scope: { window_days: 30 }, budget_total: 10 },
  });
  assert.equal(created.status, 201, created.text);
  // The run itself, with what planning restored and could not read.
  const run = created.json;
  assert.equal(run.run, undefined);
  assert.equal(run.depth, 'completa');
  assert.equal(run.budget_total, 10);
  assert.equal(run.restored, 0);
  assert.deepEqual(run.unreadable, []);

  const list = await callOk(k.url, 'GET', '/api/retro/runs');
  assert.deepEqual(list.map((r) => r.id), [run.id]);
  const one = await callOk(k.url, 'GET', `/api/retro/runs/${run.id}`);
  assert.equal(one.last_error, '');
  const { restored, unreadable, ...record } = run;
  const { sessions, ...read } = one;
  assert.deepEqual(record, read, 'the record as GET answers it, with two members more');

  const missing = await call(k.url, 'GET', '/api/retro/runs/nenhuma');
  assert.equal(missing.status, 404);
  assert.deepEqual(missing.json, { error: 'run não encontrada' });
});
