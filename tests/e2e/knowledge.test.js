// Projects, memory and skills through the real binary: the answers, and the
// Markdown mirror files under the data directory. Also the event stream's
// handshake and its end when the browser closes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import WebSocket from 'ws';
import { startKelvra, call, authHeaders, until } from './helpers.js';

// Sends a ping and resolves once its pong is back (true), or after a while without one (false).
function pong(ws) {
  return new Promise((resolve) => {
    const t = setTimeout(() => resolve(false), 1000);
    ws.once('pong', () => {
      clearTimeout(t);
      resolve(true);
    });
    ws.ping();
  });
}

let k;
before(async () => {
  k = await startKelvra();
});
after(async () => {
  await k?.stop();
});

test('a project, its memory versions and its skills are stored and mirrored', async () => {
  const created = await call(k.url, 'POST', '/api/projects', {
    body: { name: 'Meu Projeto Ágil', description: 'd', dirs: ['/srv/b', '/srv/a', '/srv/a'] },
  });
  assert.equal(created.status, 201);
  assert.equal(created.json.slug, 'meu-projeto-gil');
  assert.deepEqual(created.json.dirs, ['/srv/a', '/srv/b']);
  assert.equal(created.json.workspace_dir, join(k.dataDir, 'workspaces', 'meu-projeto-gil'));
  const id = created.json.id;

  const bad = await call(k.url, 'POST', '/api/projects', { body: { name: '' } });
  assert.equal(bad.status, 400);
  assert.deepEqual(bad.json, { error: 'name obrigatório' });

  const memory = '# Memória\n\n- usa pnpm\n';
  const v1 = await call(k.url, 'PUT', `/api/projects/${id}/memory`, { body: { content: memory, note: 'n' } });
  assert.equal(v1.status, 200);
  const mirrored = join(k.dataDir, 'projects', 'meu-projeto-gil', 'memory.md');
  assert.equal(readFileSync(mirrored, 'utf8'), memory);
  await call(k.url, 'PUT', `/api/projects/${id}/memory`, { body: { content: 'outra' } });
  assert.equal(readFileSync(mirrored, 'utf8'), 'outra');
  const reverted = await call(k.url, 'POST', `/api/projects/${id}/memory/revert`, { body: { version_id: v1.json.id } });
  assert.equal(reverted.status, 200);
  assert.equal(reverted.json.note, 'revert');
  assert.equal(readFileSync(mirrored, 'utf8'), memory);
  const versions = await call(k.url, 'GET', `/api/projects/${id}/memory/versions`);
  assert.deepEqual(versions.json.map((v) => v.note), ['revert', '', 'n']);

  const skill = await call(k.url, 'POST', `/api/projects/${id}/skills`, { body: { name: 'Deploy', content: 'passos' } });
  assert.equal(skill.status, 201);
  const skillFile = join(k.dataDir, 'projects', 'meu-projeto-gil', 'skills', 'deploy.md');
  assert.equal(readFileSync(skillFile, 'utf8'), 'passos');
  const edited = await call(k.url, 'PUT', `/api/skills/${skill.json.id}`, { body: { name: 'Deploy', content: 'novos' } });
  assert.equal(edited.status, 200);
  assert.equal(readFileSync(skillFile, 'utf8'), 'novos');

  const renamed = await call(k.url, 'PUT', `/api/projects/${id}`, { body: { name: 'Renomeado' } });
  assert.deepEqual(renamed.json, { ok: true });
  const list = await call(k.url, 'GET', '/api/projects');
  assert.equal(list.json[0].slug, 'meu-projeto-gil');
  assert.equal(list.json[0].name, 'Renomeado');
  assert.equal(existsSync(join(k.dataDir, 'projects', 'renomeado')), false);
});

test("settings refuse the system's own keys and keep other keys", async () => {
  for (const own of ['vault_salt', 'vault_check', 'secret_scan_key']) {
    const refused = await call(k.url, 'PUT', '/api/settings', { body: { [own]: 'ab', retention_days: '9' } });
    assert.equal(refused.status, 400, own);
    assert.match(refused.json.error, new RegExp(`^${own} não pode ser alterado`));
  }
  assert.deepEqual((await call(k.url, 'GET', '/api/settings')).json, {
    headless_adapter: 'claude-code',
    retention_days: '30',
  });
  assert.equal((await call(k.url, 'PUT', '/api/settings', { body: { retention_days: '9' } })).status, 200);
  assert.equal((await call(k.url, 'GET', '/api/settings')).json.retention_days, '9');
});

test('the event stream accepts local pages, refuses others, and ends when the tab closes', async () => {
  const wsURL = k.url.replace('http', 'ws') + '/api/events';
  const refused = await new Promise((resolve) => {
    const ws = new WebSocket(wsURL, { origin: 'https://evil.example', headers: authHeaders(k.url) });
    ws.on('unexpected-response', (_req, res) => resolve(res.statusCode));
    ws.on('open', () => resolve('open'));
  });
  assert.equal(refused, 403);

  for (let i = 0; i < 3; i++) {
    const ws = new WebSocket(wsURL, { origin: `http://localhost:${new URL(k.url).port}`, headers: authHeaders(k.url) });
    const messages = [];
    ws.on('message', (m) => messages.push(m.toString()));
    await new Promise((resolve, reject) => {
      ws.on('open', resolve);
      ws.on('error', reject);
    });
    ws.send('ignored');
    // The server answers a ping after what it read before it: once the pong is
    // back, anything it would have sent for 'ignored' has arrived too.
    await until(() => pong(ws), 'the pong after the ignored message', 10000);
    assert.deepEqual(messages, []);  // no greeting, no history
    const code = await new Promise((resolve) => {
      ws.on('close', (c) => resolve(c));
      ws.close(1000);
    });
    assert.equal(code, 1000);
  }
  assert.equal((await call(k.url, 'GET', '/api/health')).status, 200);
});
