// Starts the real kelvra binary on a free port with a temporary data
// directory and HOME, and stops it afterwards.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const here = dirname(fileURLToPath(import.meta.url));
export const BIN = process.env.KELVRA_BIN || resolve(here, '../../build/kelvra');
export const FAKES = resolve(here, '../fakes');

export function tempDir(prefix = 'kelvra-e2e-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Runs kelvra to completion (for flags such as --version) and collects its output.
export function runKelvra(args, { env = {}, timeoutMs = 10000 } = {}) {
  return new Promise((resolvePromise, reject) => {
    const p = spawn(BIN, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    p.stdout.on('data', (d) => (stdout += d));
    p.stderr.on('data', (d) => (stderr += d));
    const t = setTimeout(() => p.kill('SIGKILL'), timeoutMs);
    p.on('error', reject);
    p.on('close', (code) => {
      clearTimeout(t);
      resolvePromise({ code, stdout, stderr });
    });
  });
}

// The install token of each running server, by origin, so that `call`,
// `authHeaders` and the browser helpers authenticate without being handed it.
const tokens = new Map();

export function tokenFor(url) {
  return tokens.get(new URL(url).origin);
}

// The header that authenticates as the owner of the server at `url`
// (nothing for a server that has no token).
export function authHeaders(url, token = tokenFor(url)) {
  return token ? { Authorization: `Bearer ${token}` } : {};
}

// The token the server keeps in its data directory, or else the one in the
// address it logs for the browser.
function readToken(dataDir, logs) {
  try {
    return readFileSync(join(dataDir, 'auth-token'), 'utf8').trim();
  } catch {
    return /\?token=([0-9a-f]+)/.exec(logs)?.[1];
  }
}

// Starts a server; resolves once it logged its URL. Options: args (extra
// flags), env, home (a HOME to use; default: a new temp dir), addr, root (a
// directory holding home/ and data/, to start again over the data of an
// earlier run; default: a new temp dir, removed by stop).
export async function startKelvra({ args = [], env = {}, home, addr = '127.0.0.1:0', root: keep } = {}) {
  const root = keep || tempDir();
  const homeDir = home || join(root, 'home');
  mkdirSync(homeDir, { recursive: true });
  const dataDir = join(root, 'data');
  const proc = spawn(BIN, ['--no-open', '--addr', addr, '--data', dataDir, ...args], {
    // No session bus: a test never reaches the real keyring of the machine it runs on.
    env: {
      ...process.env,
      HOME: homeDir,
      KELVRA_CLAUDE_PROJECTS: join(homeDir, '.claude', 'projects'),
      DBUS_SESSION_BUS_ADDRESS: '',
      XDG_RUNTIME_DIR: root,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let logs = '';
  proc.stdout.on('data', (d) => (logs += d));
  const url = await new Promise((res, rej) => {
    const t = setTimeout(() => rej(new Error('kelvra did not start:\n' + logs)), 15000);
    proc.stderr.on('data', (d) => {
      logs += d;
      const m = /kelvra ouvindo em (http:\/\/\S+)/.exec(logs);
      if (m) {
        clearTimeout(t);
        res(m[1]);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(t);
      rej(new Error(`kelvra exited with ${code}:\n${logs}`));
    });
  });
  const port = Number(new URL(url).port);
  const token = readToken(dataDir, logs);
  tokens.set(new URL(url).origin, token);
  return {
    url,
    port,
    proc,
    root,
    home: homeDir,
    dataDir,
    token,
    logs: () => logs,
    // Stops the process; `keep` leaves its directories for a later start.
    async stop({ keep: keepFiles = false } = {}) {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        await new Promise((r) => proc.once('exit', r));
      }
      tokens.delete(new URL(url).origin);
      if (!keepFiles) rmSync(root, { recursive: true, force: true });
    },
  };
}

// fetch against the server with JSON decoding when the answer is JSON. It
// sends the server's install token unless `token` says otherwise: null for
// none, a string for that one.
export async function call(base, method, path, { body, headers = {}, token } = {}) {
  const res = await fetch(base + path, {
    method,
    headers: {
      ...authHeaders(base, token),
      ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  if ((res.headers.get('content-type') || '').startsWith('application/json')) json = JSON.parse(text);
  return { status: res.status, headers: res.headers, text, json };
}

// `call` for set-up steps that must work: the decoded answer, or a thrown
// error naming the request and the server's answer.
export async function callOk(base, method, path, body) {
  const res = await call(base, method, path, { body });
  if (res.status >= 300) throw new Error(`${method} ${path}: ${res.status} ${res.text}`);
  return res.json;
}

// Collects every event of the server's live stream into `list`, from the
// moment the stream is open; close `ws` when done.
export function followEvents(url) {
  const ws = new WebSocket(url.replace('http', 'ws') + '/api/events', { headers: authHeaders(url) });
  const list = [];
  ws.on('message', (m) => list.push(JSON.parse(m.toString())));
  return new Promise((res, rej) => {
    ws.on('open', () => res({ ws, list }));
    ws.on('error', rej);
  });
}

// Polls an async (or plain) predicate until it gives something truthy, and
// returns that; throws naming `what` after `ms` milliseconds.
export async function until(pred, what, ms = 20000) {
  const t0 = Date.now();
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() - t0 > ms) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
