// Shared by the front-end tests: screenshots kept as artifacts of the run
// (never committed) and a page that records uncaught errors and knows when
// its live updates flow.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { tokenFor } from './helpers.js';
import assert from 'node:assert/strict';

export const SHOTS = process.env.KELVRA_SHOTS || '/tmp/kelvra-shots';
mkdirSync(SHOTS, { recursive: true });

export async function shot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
}

// Logs the page's browser in as the user does, once per browser: by opening
// the address with the install token, which leaves the token's cookie.
export async function login(page, url, token = tokenFor(url)) {
  const res = await page.goto(`${new URL(url).origin}/?token=${encodeURIComponent(token)}`, { waitUntil: 'commit' });
  if (new URL(page.url()).search !== '') throw new Error(`login was not redirected (status ${res?.status()})`);
}

// A new page, logged in (unless `token` is null), whose uncaught errors are
// collected in `page.errors`, and which counts the openings of its event
// stream (see waitForLive). Other options go to the browser's newPage.
export async function openPage(browser, url, { token = tokenFor(url), ...options } = {}) {
  const page = await browser.newPage({ viewport: { width: 1366, height: 860 }, colorScheme: 'dark', ...options });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        if (String(args[0]).endsWith('/api/events'))
          this.addEventListener('open', () => (window.__kelvraLiveOpens = (window.__kelvraLiveOpens || 0) + 1));
      }
    };
  });
  if (token) await login(page, url, token);
  await page.goto(url);
  return page;
}

// Waits until the page's event stream is connected, so that a change made
// next through the API reaches it (the server replays no missed event).
export async function waitForLive(page) {
  await page.waitForFunction(() => (window.__kelvraLiveOpens || 0) > 0);
}

// Fails when the page's content is wider than the screen (a sideways scroll).
export async function fitsWidth(page, name) {
  const { scroll, width } = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, width: window.innerWidth }));
  assert.ok(scroll <= width, `${name}: content ${scroll}px wide on a ${width}px screen`);
}
