// The install token: what a client without it can reach (health and the
// front end) and cannot (the API, its WebSockets, /mcp), the login address
// that leaves the token as a cookie, the files that keep it private, the log
// lines that show it, and the agents' own MCP tokens that need no other.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import WebSocket from 'ws';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startKelvra, call, authHeaders, FAKES, tempDir } from './helpers.js';
import { waitFor, launchedMcpUrl, forgetLaunch } from './fake_cli.js';

const REFUSED = { error: 'não autorizado' };

let k, record, project, session, mcpUrl;
before(async () => {
  record = tempDir('kelvra-record-');
  k = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_RECORD: record } });
  project = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Protegido', dirs: [] } })).json;
  session = (await call(k.url, 'POST', `/api/projects/${project.id}/sessions`, { body: { adapter: 'claude-code' } })).json;
  mcpUrl = await launchedMcpUrl(record);
});
// A second agent of the project, with the MCP address it was given.
async function launchAndRead() {
  forgetLaunch(record);
  const s = (await call(k.url, 'POST', `/api/projects/${project.id}/sessions`, { body: { adapter: 'claude-code' } })).json;
  return { id: s.id, mcpUrl: await launchedMcpUrl(record) };
}

after(async () => {
  if (session) await call(k.url, 'POST', `/api/sessions/${session.id}/kill`);
  await k?.stop();
  rmSync(record, { recursive: true, force: true });
});

// Credentials that must not open anything, as headers and path suffixes of a
// request (the server's own token is read only where a case needs it).
const WRONG = [
  ['no credentials', () => ({})],
  ['a wrong bearer token', () => ({ headers: { Authorization: `Bearer ${'0'.repeat(64)}` } })],
  ['the token with one more character', () => ({ headers: { Authorization: `Bearer ${k.token}0` } })],
  ['the token cut short', () => ({ headers: { Authorization: `Bearer ${k.token.slice(1)}` } })],
  ['the token in upper case', () => ({ headers: { Authorization: `Bearer ${k.token.toUpperCase()}` } })],
  ['the token without the Bearer scheme', () => ({ headers: { Authorization: k.token } })],
  ['the token as Basic credentials', () => ({ headers: { Authorization: `Basic ${k.token}` } })],
  ['a wrong cookie', () => ({ headers: { Cookie: `kelvra_token_${k.port}=${'f'.repeat(64)}` } })],
  ['the token under another cookie name', () => ({ headers: { Cookie: `token=${k.token}` } })],
  ['the token in the cookie of a server on another port', () => ({ headers: { Cookie: `kelvra_token_${k.port + 1}=${k.token}` } })],
  ['the token in the cookie named without a port', () => ({ headers: { Cookie: `kelvra_token=${k.token}` } })],
  ['the token in the query string', () => ({ query: `token=${k.token}` })],
];

// One route of each family, with a body that would change something if the
// request got through.
const ROUTES = () => [
  ['GET', '/api/projects'],
  ['POST', '/api/projects', { name: 'Intruso', dirs: [] }],
  ['GET', `/api/projects/${project.id}`],
  ['PUT', `/api/projects/${project.id}`, { name: 'Tomado', description: '' }],
  ['POST', `/api/projects/${project.id}/dirs`, { dirs: ['/tmp'] }],
  ['GET', `/api/projects/${project.id}/memory`],
  ['PUT', `/api/projects/${project.id}/memory`, { content: 'injetado', note: '' }],
  ['GET', `/api/projects/${project.id}/memory/versions`],
  ['POST', `/api/projects/${project.id}/memory/revert`, { version_id: 1 }],
  ['POST', `/api/projects/${project.id}/skills`, { name: 'Intrusa', content: 'x' }],
  ['POST', `/api/projects/${project.id}/sessions`, { adapter: 'claude-code' }],
  ['GET', '/api/skills'],
  ['PUT', '/api/skills/nope', { name: 'x', content: 'x' }],
  ['GET', '/api/sessions'],
  ['POST', '/api/sessions', { adapter: 'claude-code' }],
  ['GET', '/api/sessions/active'],
  ['GET', `/api/sessions/${session.id}`],
  ['POST', `/api/sessions/${session.id}/classify`, { project_id: project.id }],
  ['POST', `/api/sessions/${session.id}/promote`, { name: 'Tomado' }],
  ['POST', `/api/sessions/${session.id}/handoff`],
  ['POST', `/api/sessions/${session.id}/kill`],
  ['GET', `/api/sessions/${session.id}/term`],
  ['GET', '/api/settings'],
  ['GET', '/api/settings/all'],
  ['PUT', '/api/settings', { retention_days: '1' }],
  ['GET', '/api/adapters'],
  ['GET', '/api/adapters/claude-code/models'],
  ['POST', '/api/adapters/refresh'],
  ['GET', '/api/fs/dirs'],
  ['GET', '/api/vault'],
  ['GET', '/api/secrets'],
  ['POST', '/api/secrets', { name: 'INTRUSO', mode: 'recipe', recipe: 'x' }],
  ['POST', `/api/projects/${project.id}/secrets`, { name: 'INTRUSO', mode: 'recipe', recipe: 'x' }],
  ['GET', `/api/projects/${project.id}/secrets/audit`],
  ['GET', '/api/secret-audit'],
  ['GET', '/api/secret-approvals'],
  ['POST', '/api/secret-approvals/nope', { approve: true }],
  ['DELETE', '/api/secrets/nope'],
  ['POST', '/api/retro/inventory', { window_days: 1 }],
  ['POST', '/api/retro/runs', { scope: { window_days: 1 } }],
  ['GET', '/api/retro/runs'],
  ['POST', '/api/retro/runs/nope/start'],
  ['POST', '/api/chat/threads', { title: 'intruso' }],
  ['GET', '/api/chat/threads'],
  ['POST', '/api/chat/threads/nope/messages', { text: 'oi' }],
  ['POST', '/api/chat/threads/nope/stop'],
  ['GET', '/api/events'],
  ['GET', '/api/no-such-route'],
  ['GET', '/mcp'],
  ['POST', '/mcp', { jsonrpc: '2.0', id: 1, method: 'tools/list' }],
  ['GET', '/mcp?s=no-such-session-token'],
  ['GET', '/mcp?s='],
];

const withQuery = (path, query) => (query ? path + (path.includes('?') ? '&' : '?') + query : path);

// What the refused requests would have changed.
const snapshot = () =>
  Promise.all(
    ['/api/projects', `/api/projects/${project.id}/memory/versions`, '/api/skills', '/api/sessions', '/api/sessions/active', '/api/settings/all',
     '/api/secrets', `/api/projects/${project.id}/secrets`, '/api/retro/runs', '/api/chat/threads'].map(
      async (path) => (await call(k.url, 'GET', path)).json,
    ),
  );

test('the API and /mcp answer 401 to every request without the token', async () => {
  const unchanged = await snapshot();
  for (const [how, credentials] of WRONG) {
    const { headers = {}, query } = credentials();
    for (const [method, path, body] of ROUTES()) {
      const r = await call(k.url, method, withQuery(path, query), { token: null, headers, body });
      const what = `${method} ${path} with ${how}`;
      assert.equal(r.status, 401, what);
      assert.deepEqual(r.json, REFUSED, what);
    }
  }
  assert.deepEqual(await snapshot(), unchanged, 'nothing got through');
  assert.deepEqual(unchanged[4].map((s) => s.id), [session.id]);
});

test('health and the front end need no token; the token opens the API', async () => {
  for (const path of ['/api/health', '/', '/projetos', `/sessoes/${session.id}`, '/favicon.svg']) {
    assert.equal((await call(k.url, 'GET', path, { token: null })).status, 200, path);
  }
  const index = await call(k.url, 'GET', '/', { token: null });
  const asset = /src="(\/assets\/[^"]+\.js)"/.exec(index.text)[1];
  assert.equal((await call(k.url, 'GET', asset, { token: null })).status, 200);
  assert.equal((await call(k.url, 'GET', '/api/projects')).status, 200);
});

// Opens a WebSocket; resolves with 'open', or with the refusal's status and JSON body.
function wsAttempt(path, headers) {
  const ws = new WebSocket(k.url.replace('http', 'ws') + path, { headers });
  return new Promise((resolve, reject) => {
    ws.on('open', () => {
      ws.close();
      resolve('open');
    });
    ws.on('unexpected-response', (_req, res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(body) }));
    });
    ws.on('error', reject);
  });
}

test('the event stream and a terminal refuse the handshake without the token', async () => {
  for (const path of ['/api/events', `/api/sessions/${session.id}/term`]) {
    for (const [how, credentials] of WRONG) {
      const { headers = {}, query } = credentials();
      assert.deepEqual(await wsAttempt(withQuery(path, query), headers), { status: 401, body: REFUSED }, `${path} with ${how}`);
    }
    assert.equal(await wsAttempt(path, authHeaders(k.url)), 'open', path);
  }
});

// Splits a Set-Cookie header into its name, value and attributes.
function parseCookie(header) {
  const [pair, ...attributes] = header.split(';').map((s) => s.trim());
  const eq = pair.indexOf('=');
  return { name: pair.slice(0, eq), value: pair.slice(eq + 1), attributes };
}

test('the address with the token sets the cookie, which alone opens the API and the stream', async () => {
  const res = await fetch(`${k.url}/?token=${k.token}`, { redirect: 'manual' });
  assert.equal(res.status, 303);
  assert.equal(res.headers.get('location'), '/');
  const cookie = parseCookie(res.headers.get('set-cookie') ?? '');
  assert.equal(cookie.name, `kelvra_token_${k.port}`, 'the cookie is named after the port');
  assert.ok(cookie.value === k.token, 'the cookie holds the install token');
  for (const attribute of ['HttpOnly', 'SameSite=Strict', 'Path=/']) assert.ok(cookie.attributes.includes(attribute), attribute);

  const Cookie = `${cookie.name}=${cookie.value}`;
  const projects = await call(k.url, 'GET', '/api/projects', { token: null, headers: { Cookie } });
  assert.equal(projects.status, 200);
  assert.deepEqual(projects.json.map((p) => p.id), [project.id]);
  assert.equal(await wsAttempt('/api/events', { Cookie }), 'open');
  assert.equal(await wsAttempt(`/api/sessions/${session.id}/term`, { Cookie }), 'open');
});

test('a wrong token in the address gets the page and no cookie', async () => {
  for (const wrong of ['', '0'.repeat(64), k.token.slice(0, 63), `${k.token}0`, k.token.toUpperCase()]) {
    const res = await fetch(`${k.url}/?token=${wrong}`, { redirect: 'manual' });
    const what = `a token of ${wrong.length} characters`;
    assert.equal(res.status, 200, what);
    assert.equal(res.headers.get('set-cookie'), null, what);
    assert.match(await res.text(), /<title>Kelvra<\/title>/, what);
  }
});

test("an agent's own MCP token works without the install token; others do not", async () => {
  assert.ok(mcpUrl, 'the agent was given an MCP address');
  const client = new Client({ name: 'agente', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(mcpUrl)));
  const got = await client.callTool({ name: 'get_project', arguments: {} });
  assert.equal(JSON.parse(got.content[0].text).id, project.id);
  await client.close();

  const stranger = new Client({ name: 'estranho', version: '1.0.0' });
  await assert.rejects(stranger.connect(new StreamableHTTPClientTransport(new URL(`${k.url}/mcp?s=no-such-session-token`))));
  const wrongSession = mcpUrl.replace(/s=[^&]+/, 's=00000000-0000-4000-8000-000000000000');
  const r = await call(k.url, 'POST', wrongSession.slice(k.url.length), {
    token: null,
    headers: { Accept: 'application/json, text/event-stream' },
    body: { jsonrpc: '2.0', id: 1, method: 'ping' },
  });
  assert.deepEqual([r.status, r.json], [401, REFUSED]);
});

test("an agent's MCP token stops opening /mcp once its program has ended", async () => {
  const own = await launchAndRead();
  const ping = () =>
    call(k.url, 'POST', own.mcpUrl.slice(k.url.length), {
      token: null,
      headers: { Accept: 'application/json, text/event-stream' },
      body: { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } },
    });
  assert.equal((await ping()).status, 200);
  assert.equal((await call(k.url, 'POST', `/api/sessions/${own.id}/kill`)).status, 204);
  const after = await ping();
  assert.deepEqual([after.status, after.json], [401, REFUSED]);
});

const mode = (path) => statSync(path).mode & 0o777;

test('the token file, the database and their folder are private to the owner', () => {
  assert.equal(mode(k.dataDir), 0o700);
  assert.equal(mode(join(k.dataDir, 'auth-token')), 0o600);
  assert.equal(mode(join(k.dataDir, 'kelvra.db')), 0o600);
  assert.equal(mode(join(k.dataDir, 'kelvra-index.db')), 0o600);
  assert.match(readFileSync(join(k.dataDir, 'auth-token'), 'utf8').trim(), /^[0-9a-f]{64}$/);
});

test('the start-up log shows the address, then the address with the token', async () => {
  const ts = '\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}';
  const origin = `http://127\\.0\\.0\\.1:${k.port}`;
  await waitFor(() => k.logs().includes('abra no navegador'), 'the second start-up line');
  const lines = k.logs().split('\n');
  const first = lines.findIndex((l) => l.includes('kelvra ouvindo em'));
  assert.ok(first >= 0);
  const escapedData = k.dataDir.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  assert.match(lines[first], new RegExp(`^${ts} kelvra ouvindo em ${origin} \\(dados em ${escapedData}\\)$`));
  const second = new RegExp(`^${ts} abra no navegador: ${origin}/\\?token=([0-9a-f]{64})$`).exec(lines[first + 1]);
  assert.ok(second, 'the line after the address is the address with a token');
  assert.ok(second[1] === k.token, 'the logged token is the one in auth-token');
});

test('the token survives a restart, permissions are restored, and a deleted token is made anew', async () => {
  const root = tempDir();
  const a = await startKelvra({ root });
  const first = a.token;
  assert.match(first, /^[0-9a-f]{64}$/);
  await a.stop({ keep: true });
  // As an install made before: open permissions.
  chmodSync(a.dataDir, 0o755);
  chmodSync(join(a.dataDir, 'kelvra.db'), 0o644);

  const b = await startKelvra({ root });
  assert.ok(b.token === first, 'the same token after a restart');
  assert.equal((await call(b.url, 'GET', '/api/projects', { token: first })).status, 200);
  assert.equal(mode(b.dataDir), 0o700);
  assert.equal(mode(join(b.dataDir, 'kelvra.db')), 0o600);
  assert.equal(mode(join(b.dataDir, 'auth-token')), 0o600);
  await b.stop({ keep: true });

  rmSync(join(root, 'data', 'auth-token'));
  const c = await startKelvra({ root });
  try {
    assert.match(c.token, /^[0-9a-f]{64}$/);
    assert.ok(c.token !== first, 'a new token once the file is deleted');
    assert.equal(mode(join(c.dataDir, 'auth-token')), 0o600);
    const old = await call(c.url, 'GET', '/api/projects', { token: first });
    assert.deepEqual([old.status, old.json], [401, REFUSED]);
    assert.equal((await call(c.url, 'GET', '/api/projects')).status, 200);
  } finally {
    await c.stop();
  }
});

// A page on another port of this machine (any local development server) is
// another site, even though the browser would send it the cookie.
test('a page of another origin is refused on the API, both WebSockets and /mcp; the own origins pass', async () => {
  const FOREIGN = { error: 'origem não permitida' };
  const other = k.port + 1;
  for (const origin of [`http://127.0.0.1:${other}`, `http://localhost:${other}`, `https://127.0.0.1:${k.port}`, `http://127.0.0.1`]) {
    for (const [method, path, body] of [
      ['GET', '/api/projects'],
      ['POST', '/api/projects', { name: 'Intruso', dirs: [] }],
      ['POST', '/mcp', { jsonrpc: '2.0', id: 1, method: 'tools/list' }],
      ['GET', `${new URL(mcpUrl).pathname}${new URL(mcpUrl).search}`],
    ]) {
      const r = await call(k.url, method, path, { headers: { Origin: origin, Accept: 'application/json, text/event-stream' }, body });
      assert.deepEqual([r.status, r.json], [403, FOREIGN], `${method} ${path} from ${origin}`);
    }
    for (const path of ['/api/events', `/api/sessions/${session.id}/term`]) {
      assert.deepEqual(await wsAttempt(path, { ...authHeaders(k.url), Origin: origin }), { status: 403, body: FOREIGN }, `${path} from ${origin}`);
    }
  }
  assert.ok(!(await call(k.url, 'GET', '/api/projects')).json.some((p) => p.name === 'Intruso'), 'nothing got through');
  for (const origin of [`http://127.0.0.1:${k.port}`, `http://localhost:${k.port}`]) {
    assert.equal((await call(k.url, 'GET', '/api/projects', { headers: { Origin: origin } })).status, 200, origin);
    for (const path of ['/api/events', `/api/sessions/${session.id}/term`]) {
      assert.equal(await wsAttempt(path, { ...authHeaders(k.url), Origin: origin }), 'open', `${path} from ${origin}`);
    }
  }
});

test("an agent's session token opens /mcp as a bearer token too, for its own session", async () => {
  const own = await launchAndRead();
  const s = new URL(own.mcpUrl).searchParams.get('s');
  assert.ok(s, 'the agent was given a session token');
  const bearer = (token) => new StreamableHTTPClientTransport(new URL(`${k.url}/mcp`), { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
  const client = new Client({ name: 'agente', version: '1.0.0' });
  await client.connect(bearer(s));
  const got = await client.callTool({ name: 'get_project', arguments: {} });
  assert.equal(JSON.parse(got.content[0].text).id, project.id, 'the call is attributed to the session of the token');
  await client.close();

  await assert.rejects(new Client({ name: 'estranho', version: '1.0.0' }).connect(bearer('no-such-session-token')));
  const onApi = await call(k.url, 'GET', '/api/projects', { token: s });
  assert.deepEqual([onApi.status, onApi.json], [401, REFUSED], 'a session token opens only /mcp');

  assert.equal((await call(k.url, 'POST', `/api/sessions/${own.id}/kill`)).status, 204);
  const ended = await call(k.url, 'POST', '/mcp', {
    token: s,
    headers: { Accept: 'application/json, text/event-stream' },
    body: { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } },
  });
  assert.deepEqual([ended.status, ended.json], [401, REFUSED], 'not once its program has ended');
});

// The login page of one start: its path, its address and its code.
function loginPage(server) {
  const path = join(server.dataDir, 'open.html');
  const html = readFileSync(path, 'utf8');
  const address = /url=(http:\/\/127\.0\.0\.1:\d+\/\?code=([0-9a-f]{64}))"/.exec(html);
  assert.ok(address, 'the page forwards to the address with a code');
  assert.ok(html.includes(`href="${address[1]}"`), 'with a link for a browser that does not follow the refresh');
  return { path, html, address: address[1], code: address[2] };
}

test('the browser is opened on a private page whose code logs in once; the token is on no command line', async () => {
  const root = tempDir();
  const bin = tempDir('kelvra-bin-');
  const opened = join(bin, 'xdg-open.args');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\0' "$@" > "${opened}"\n`, { mode: 0o755 });
  const env = { PATH: `${bin}:${process.env.PATH}` };
  const a = await startKelvra({ root, env, args: ['--no-open=false'] });
  let b;
  try {
    const page = loginPage(a);
    assert.equal(mode(page.path), 0o600);
    assert.equal(page.address, `http://127.0.0.1:${a.port}/?code=${page.code}`);
    assert.ok(!page.html.includes(a.token), 'the page holds no install token');
    const args = await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8'), 'xdg-open started');
    assert.deepEqual(args.split('\0').slice(0, -1), [page.path], 'xdg-open is given the page, not an address with a secret');

    const first = await fetch(page.address, { redirect: 'manual' });
    assert.equal(first.status, 303);
    assert.equal(first.headers.get('location'), '/');
    const cookie = parseCookie(first.headers.get('set-cookie') ?? '');
    assert.equal(cookie.name, `kelvra_token_${a.port}`);
    assert.ok(cookie.value === a.token, 'the code gives the install token as the cookie');
    for (const attribute of ['HttpOnly', 'SameSite=Strict', 'Path=/']) assert.ok(cookie.attributes.includes(attribute), attribute);
    const projects = await call(a.url, 'GET', '/api/projects', { token: null, headers: { Cookie: `${cookie.name}=${cookie.value}` } });
    assert.equal(projects.status, 200);

    const again = await fetch(page.address, { redirect: 'manual' });
    assert.equal(again.status, 200, 'a spent code gets the page');
    assert.equal(again.headers.get('set-cookie'), null, 'and no cookie');
    assert.match(await again.text(), /<title>Kelvra<\/title>/);

    // A new start writes a new page: the code of the last one is void.
    const unused = loginPage(a);
    await a.stop({ keep: true });
    b = await startKelvra({ root, env: {}, addr: `127.0.0.1:${a.port}` });
    const next = loginPage(b);
    assert.notEqual(next.code, unused.code);
    const old = await fetch(next.address.replace(next.code, unused.code), { redirect: 'manual' });
    assert.deepEqual([old.status, old.headers.get('set-cookie')], [200, null], 'the code of an earlier start');
    assert.equal((await fetch(next.address, { redirect: 'manual' })).status, 303);
  } finally {
    await b?.stop({ keep: true });
    await a.stop();
    rmSync(bin, { recursive: true, force: true });
  }
});
