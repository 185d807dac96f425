// The browser without the install token's cookie: one page that says how to
// get in instead of a broken app, with no stream of retries behind it; the
// address with the token lets it in, and so does the page the server opens at
// start, once; a token that changes under an open tab
// brings the page up through the event stream alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { startKelvra, tempDir } from './helpers.js';
import { launchBrowser } from './browser.js';
import { login, openPage, shot, waitForLive } from './web_helpers.js';

const TITLE = 'Acesso não autorizado';
const HINT = 'Abra o endereço com o token mostrado no terminal.';

let k, browser;
before(async () => {
  k = await startKelvra();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

// Counts the page's event-stream connections and API requests from now on.
function traffic(page) {
  const seen = { streams: 0, api: 0 };
  page.on('websocket', (ws) => ws.url().endsWith('/api/events') && seen.streams++);
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (path.startsWith('/api/') && path !== '/api/health') seen.api++;
  });
  return seen;
}

async function seesAccessDenied(page) {
  await page.getByRole('heading', { level: 1, name: TITLE }).waitFor();
  await page.getByText(HINT).waitFor();
  assert.equal(await page.getByRole('navigation', { name: 'Navegação principal' }).count(), 0, 'no app behind the page');
  assert.equal(await page.title(), `${TITLE} · Kelvra`);
}

// Waits long enough for several reconnects of the event stream (0.5 s, then
// 1 s, ...) and tells whether anything was tried meanwhile.
async function staysQuiet(page, seen) {
  const was = { ...seen };
  await page.waitForTimeout(2500);
  assert.deepEqual(seen, was, 'no retries once refused');
}

test('access: without the cookie every address shows how to get in, and nothing retries', async () => {
  for (const [name, path, options] of [
    ['access-denied', '/', {}],
    ['phone-access-denied', '/projetos/abc', { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true }],
  ]) {
    const page = await openPage(browser, 'about:blank', { token: null, ...options });
    const seen = traffic(page);
    await page.goto(k.url + path);
    await seesAccessDenied(page);
    await staysQuiet(page, seen);
    assert.equal(seen.streams, 1, 'one attempt at the event stream');
    const { scroll, width } = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, width: window.innerWidth }));
    assert.ok(scroll <= width, `${name}: content ${scroll}px wide on a ${width}px screen`);
    await shot(page, name);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('access: the address with the token lets the same browser in', async () => {
  const page = await openPage(browser, k.url + '/', { token: null });
  await seesAccessDenied(page);
  await login(page, k.url);
  await page.goto(k.url + '/projetos');
  await page.getByRole('heading', { level: 1, name: 'Projetos' }).waitFor();
  await waitForLive(page);
  assert.equal(await page.getByText(HINT).count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('access: an open tab whose token is replaced shows the page once its stream is refused', async () => {
  const root = tempDir();
  const first = await startKelvra({ root });
  const page = await openPage(browser, first.url + '/');
  await page.getByRole('heading', { level: 1, name: 'Visão geral' }).waitFor();
  await waitForLive(page);
  const seen = traffic(page);

  // The server comes back on the same address with a new token.
  await first.stop({ keep: true });
  rmSync(join(first.dataDir, 'auth-token'));
  const second = await startKelvra({ root, addr: `127.0.0.1:${first.port}` });
  try {
    assert.equal(second.port, first.port);
    await seesAccessDenied(page);
    await staysQuiet(page, seen);
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await second.stop();
  }
});

test('access: the page the server opens at start lets one browser in, once', async () => {
  const s = await startKelvra();
  try {
    const loginPage = pathToFileURL(join(s.dataDir, 'open.html')).href;
    const page = await openPage(browser, 'about:blank', { token: null });
    await page.goto(loginPage);
    await page.waitForURL(`${s.url}/`);
    await page.getByRole('heading', { level: 1, name: 'Visão geral' }).waitFor();
    await waitForLive(page);
    assert.deepEqual(page.errors, []);
    await page.close();

    // Another browser opening the same page: its code is spent.
    const late = await openPage(browser, 'about:blank', { token: null });
    await late.goto(loginPage);
    await seesAccessDenied(late);
    assert.deepEqual(late.errors, []);
    await late.close();
  } finally {
    await s.stop();
  }
});
