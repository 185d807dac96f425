// A request the server will refuse is answered from its header alone: a
// client without the token that declares a huge body gets its 401 before it
// has sent that body, and the connection is closed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startKelvra } from './helpers.js';

let k;
before(async () => {
  k = await startKelvra();
});
after(async () => {
  await k?.stop();
});

// Sends `head` and a few bytes of the body, then collects the answer until the server closes.
function exchange(head) {
  return new Promise((resolve, reject) => {
    const s = net.connect(k.port, '127.0.0.1', () => s.write(head));
    let data = '';
    s.on('data', (d) => (data += d));
    s.on('error', reject);
    s.on('close', () => resolve(data));
    s.setTimeout(10000, () => {
      s.destroy();
      resolve(data + '<aberta>');
    });
  });
}

test('a tokenless request declaring 100 MB is answered 401 before its body is sent', async () => {
  const host = `Host: 127.0.0.1:${k.port}\r\n`;
  const cases = [
    ['body started', `POST /api/projects HTTP/1.1\r\n${host}Content-Type: application/json\r\nContent-Length: 100000000\r\n\r\n{"na`],
    ['waiting for 100 Continue', `PUT /api/projects/x/memory HTTP/1.1\r\n${host}Content-Length: 100000000\r\nExpect: 100-continue\r\n\r\n`],
    ['wrong token', `POST /api/projects HTTP/1.1\r\n${host}Authorization: Bearer errado\r\nContent-Length: 100000000\r\n\r\n`],
  ];
  for (const [name, head] of cases) {
    const answer = await exchange(head);
    assert.match(answer, /^HTTP\/1\.1 401 /, name);
    assert.match(answer, /\r\nConnection: close\r\n/i, name);
    assert.match(answer, /\r\n\r\n\{"error":"[^"]+"\}\n$/, name);
    assert.doesNotMatch(answer, /100 Continue/, name);
    assert.doesNotMatch(answer, /<aberta>/, `${name}: closed by the server`);
  }
});
