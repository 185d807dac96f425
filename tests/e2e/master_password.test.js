// The master password given in the environment leaves no trace in the
// process: not in its environment for children, and not in the block the
// system shows in /proc/<pid>/environ to anyone who may read it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { startKelvra, call } from './helpers.js';

test('the master password is wiped from /proc/<pid>/environ once read', async () => {
  const password = `senha-mestra-${randomUUID()}`;
  const k = await startKelvra({ env: { KELVRA_MASTER_PASSWORD: password } });
  try {
    assert.deepEqual((await call(k.url, 'GET', '/api/vault')).json, { available: true, source: 'password', reason: '' }, 'the vault opened with it');
    const environ = readFileSync(`/proc/${k.proc.pid}/environ`);
    assert.ok(environ.includes(`HOME=${k.home}\0`), 'the environment block is the one the process started with');
    assert.ok(!environ.includes(password), 'no password in /proc/<pid>/environ');
    assert.ok(!environ.includes(password.slice(0, 16)), 'not even part of it');
  } finally {
    await k.stop();
  }
});
