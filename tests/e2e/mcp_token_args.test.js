// Each agent a session launches reaches Kelvra's MCP server with the
// session's token, which opens the project's data: its command line, which
// every user of the machine can list, must never carry it. The fake CLIs
// record their arguments and the private channels the token came through.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startKelvra, call, FAKES, tempDir } from './helpers.js';
import { waitFor } from './fake_cli.js';

let k, record;

before(async () => {
  record = tempDir('kelvra-record-');
  k = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_RECORD: record } });
});
after(async () => {
  await k?.stop();
});

const read = (name) => readFileSync(join(record, name), 'utf8');
const envOf = (prog) => Object.fromEntries(read(`${prog}.env`).split('\0').filter(Boolean).map((e) => [e.slice(0, e.indexOf('=')), e.slice(e.indexOf('=') + 1)]));
const tokenIn = (url) => new URL(url).searchParams.get('s');

// Per program: where the token reached it (null: pi has no MCP client).
const cases = [
  { adapter: 'claude-code', prog: 'claude', token: () => tokenIn(JSON.parse(read('claude.mcp.json')).mcpServers.kelvra.url) },
  { adapter: 'codex', prog: 'codex', token: () => envOf('codex').KELVRA_MCP_TOKEN, bearer: true },
  { adapter: 'gemini', prog: 'gemini', token: () => tokenIn(JSON.parse(read('gemini.settings.json')).mcpServers.kelvra.httpUrl) },
  { adapter: 'opencode', prog: 'opencode', token: () => tokenIn(JSON.parse(read('opencode.config.json')).mcp.kelvra.url) },
  { adapter: 'pidev', prog: 'pi', token: null },
];

for (const c of cases) {
  test(`${c.adapter}: the session's MCP token stays off the command line`, async () => {
    for (const f of ['args', 'env', 'cwd', 'bearer', 'mcp.json', 'settings.json', 'config.json'])
      rmSync(join(record, `${c.prog}.${f}`), { force: true });
    const p = (await call(k.url, 'POST', '/api/projects', { body: { name: `Segredos ${c.prog}` } })).json;
    await call(k.url, 'PUT', `/api/projects/${p.id}/memory`, { body: { content: 'Memória do projeto.', note: '' } });
    const r = await call(k.url, 'POST', `/api/projects/${p.id}/sessions`, { body: { adapter: c.adapter, skill: '' } });
    assert.equal(r.status, 201, r.text);
    const args = await waitFor(() => {
      if (!existsSync(join(record, `${c.prog}.cwd`))) return null;
      const text = read(`${c.prog}.args`);
      return text.endsWith('\0') ? text.split('\0').slice(0, -1) : null;
    }, `${c.prog} started`);
    assert.ok(args.includes('Memória do projeto.') || args.some((a) => a.endsWith('Memória do projeto.')), args.join(' '));
    for (const a of args) assert.doesNotMatch(a, /[?&]s=/, `${c.prog}: ${a}`);
    if (c.token) {
      // The fakes copy what they were given after recording their arguments.
      const token = await waitFor(() => {
        try {
          return c.token();
        } catch {
          return null;
        }
      }, `${c.prog}: its MCP configuration`);
      assert.match(token ?? '', /^[0-9a-f-]{36}$/, `${c.prog}: token`);
      for (const a of args) assert.ok(!a.includes(token), `${c.prog}: token in argument ${a}`);
      if (c.bearer) {
        assert.ok(args.includes('mcp_servers.kelvra.bearer_token_env_var="KELVRA_MCP_TOKEN"'), args.join(' '));
        assert.ok(args.includes(`mcp_servers.kelvra.url="http://127.0.0.1:${k.port}/mcp"`), args.join(' '));
        await waitFor(() => existsSync(join(record, 'codex.bearer')) && read('codex.bearer') !== '', 'codex: the bearer it was told to send');
        assert.equal(read('codex.bearer'), token);
      }
    } else {
      for (const a of args) assert.ok(!a.includes('/mcp'), `${c.prog}: ${a}`);
    }
    assert.equal((await call(k.url, 'POST', `/api/sessions/${r.json.id}/kill`)).status, 204);
  });
}
