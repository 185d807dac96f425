// The server as a user meets it: flags, start-up, listening, health, the
// embedded front end, and the guards against cross-site use.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import http from 'node:http';
import { startKelvra, runKelvra, tempDir, call, authHeaders } from './helpers.js';

test('--version prints the version and creates nothing', async () => {
  const root = tempDir();
  const data = join(root, 'data');
  for (const flag of ['--version', '-version']) {
    const r = await runKelvra([flag, '--data', data]);
    assert.equal(r.code, 0);
    assert.equal(r.stdout, '0.3.0\n');
  }
  assert.equal(existsSync(data), false);
});

test('-h prints the usage and exits 0; bad flags exit 2 with the usage', async () => {
  const h = await runKelvra(['-h']);
  assert.equal(h.code, 0);
  assert.match(h.stderr, /-addr string[\s\S]*endereço de escuta[\s\S]*-no-open[\s\S]*-version/);
  for (const args of [['--nope'], ['--port', 'abc']]) {
    const r = await runKelvra(args);
    assert.equal(r.code, 2, args.join(' '));
    assert.match(r.stderr, /Uso de kelvra:/);
  }
});

test('a data directory that cannot be created ends start-up with status 1', async () => {
  const root = tempDir();
  const blocker = join(root, 'file');
  await import('node:fs').then((fs) => fs.writeFileSync(blocker, 'x'));
  const r = await runKelvra(['--no-open', '--addr', '127.0.0.1:0', '--data', join(blocker, 'data')]);
  assert.equal(r.code, 1);
  assert.equal(r.stderr.trim().split('\n').length, 1);
  assert.match(r.stderr, /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} mkdir .*: not a directory/);
});

test('listens on the next free port and logs its URL', async () => {
  // Take two consecutive ports, then ask for the first.
  const hold = [];
  let base;
  for (;;) {
    const a = net.createServer();
    await new Promise((r) => a.listen(0, '127.0.0.1', r));
    base = a.address().port;
    const b = net.createServer();
    const ok = await new Promise((r) => {
      b.once('error', () => r(false));
      b.listen(base + 1, '127.0.0.1', () => r(true));
    });
    if (ok) {
      hold.push(a, b);
      break;
    }
    a.close();
  }
  const k = await startKelvra({ addr: `127.0.0.1:${base}` });
  try {
    assert.equal(k.port, base + 2);
    assert.match(k.logs(), new RegExp(`^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} kelvra ouvindo em http://127\\.0\\.0\\.1:${base + 2} \\(dados em .*data\\)`, 'm'));
    assert.ok(existsSync(join(k.dataDir, 'kelvra.db')));
  } finally {
    await k.stop();
    hold.forEach((s) => s.close());
  }
});

test('--port overrides the port of --addr', async () => {
  const probe = net.createServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  const port = probe.address().port;
  probe.close();
  const k = await startKelvra({ args: ['--port', String(port)] , addr: '127.0.0.1:7717'});
  try {
    assert.equal(k.port, port);
  } finally {
    await k.stop();
  }
});

let k;
before(async () => {
  k = await startKelvra();
});
after(async () => {
  await k?.stop();
});

test('health, front end and 404s', async () => {
  const h = await call(k.url, 'GET', '/api/health');
  assert.equal(h.status, 200);
  assert.equal(h.text, '{"status":"ok"}\n');
  assert.equal(h.headers.get('content-type'), 'application/json');

  const head = await fetch(k.url + '/api/health', { method: 'HEAD' });
  assert.equal(head.status, 200);

  for (const path of ['/', '/projetos/abc', '/sessoes']) {
    const r = await call(k.url, 'GET', path);
    assert.equal(r.status, 200, path);
    assert.match(r.text, /<title>Kelvra<\/title>/);
    assert.match(r.headers.get('content-type'), /^text\/html/);
  }
  const index = await call(k.url, 'GET', '/');
  const asset = /src="(\/assets\/[^"]+\.js)"/.exec(index.text)[1];
  const js = await call(k.url, 'GET', asset);
  assert.equal(js.status, 200);
  assert.match(js.headers.get('content-type'), /javascript/);
  const css = /href="(\/assets\/[^"]+\.css)"/.exec(index.text)[1];
  assert.match((await call(k.url, 'GET', css)).headers.get('content-type'), /^text\/css/);

  for (const [method, path] of [['GET', '/api/unknown'], ['DELETE', '/api/health'], ['GET', '/api/health/'], ['GET', '/mcpx'], ['POST', '/api/fs/dirs']]) {
    const r = await call(k.url, method, path);
    assert.equal(r.status, 404, `${method} ${path}`);
    assert.equal(r.text, '404 page not found\n');
  }
});

test('cross-site requests and foreign Host names are refused', async () => {
  const evil = await call(k.url, 'POST', '/api/health', {
    body: 'x',
    headers: { Origin: 'https://evil.example', 'Content-Type': 'text/plain' },
  });
  assert.equal(evil.status, 403);
  assert.deepEqual(evil.json, { error: 'origem não permitida' });
  const same = await call(k.url, 'GET', '/api/health', { headers: { Origin: k.url } });
  assert.equal(same.status, 200);

  // fetch will not forge Host; use a raw request.
  const rebound = await new Promise((res, rej) => {
    const req = http.request({ host: '127.0.0.1', port: k.port, path: '/api/health', headers: { Host: `attacker.example:${k.port}` } }, (r) => {
      let body = '';
      r.on('data', (d) => (body += d));
      r.on('end', () => res({ status: r.statusCode, body }));
    });
    req.on('error', rej);
    req.end();
  });
  assert.equal(rebound.status, 403);
  assert.equal(rebound.body, '{"error":"host não permitido"}\n');
});

test('bodies sent with Expect: 100-continue and keep-alive reuse work', async () => {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const get = () =>
    new Promise((res, rej) => {
      const req = http.request({ host: '127.0.0.1', port: k.port, path: '/api/health', agent, method: 'GET' }, (r) => {
        let body = '';
        r.on('data', (d) => (body += d));
        r.on('end', () => res({ status: r.statusCode, body, socket: req.socket }));
      });
      req.on('error', rej);
      req.end();
    });
  const a = await get();
  const b = await get();
  assert.equal(a.status, 200);
  assert.equal(b.body, '{"status":"ok"}\n');
  assert.equal(a.socket, b.socket);
  agent.destroy();

  const big = 'x'.repeat(200000);
  const r = await new Promise((res, rej) => {
    const req = http.request(
      {
        host: '127.0.0.1',
        port: k.port,
        path: '/api/unknown',
        method: 'POST',
        headers: { ...authHeaders(k.url), Expect: '100-continue', 'Content-Length': big.length },
      },
      (resp) => {
        let body = '';
        resp.on('data', (d) => (body += d));
        resp.on('end', () => res({ status: resp.statusCode, body }));
      },
    );
    req.on('continue', () => req.end(big));
    req.on('error', rej);
  });
  assert.equal(r.status, 404);
});

test('directory browser over a temporary home', async () => {
  const fs = await import('node:fs');
  fs.mkdirSync(join(k.home, 'proj', 'src'), { recursive: true });
  fs.mkdirSync(join(k.home, '.secret'));
  fs.writeFileSync(join(k.home, 'notes.txt'), 'x');
  const r = await call(k.url, 'GET', '/api/fs/dirs');
  assert.equal(r.status, 200);
  assert.equal(r.json.parent, '');
  assert.deepEqual(r.json.entries.map((e) => e.name), ['proj']);
  const sub = await call(k.url, 'GET', '/api/fs/dirs?path=' + encodeURIComponent(join(k.home, 'proj')));
  assert.equal(sub.json.parent, r.json.home);
  assert.deepEqual(sub.json.entries, [{ name: 'src', path: join(r.json.home, 'proj', 'src') }]);
  const out = await call(k.url, 'GET', '/api/fs/dirs?path=/etc');
  assert.equal(out.status, 403);
  assert.deepEqual(out.json, { error: 'caminho fora do diretório home' });
});

test('a database that cannot be opened ends start-up with status 1 and one log line', async () => {
  const fs = await import('node:fs');
  const root = tempDir();
  const data = join(root, 'data');
  fs.mkdirSync(join(data, 'kelvra.db'), { recursive: true }); // a directory where the file should be
  const r = await runKelvra(['--no-open', '--addr', '127.0.0.1:0', '--data', data]);
  assert.equal(r.code, 1);
  assert.equal(r.stderr.trim().split('\n').length, 1, r.stderr);
  assert.match(r.stderr, /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} \S/);
});
