// Shared by the front-end tests: screenshots kept as artifacts of the run
// (never committed) and a page that records uncaught errors and knows when
// its live updates flow.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

export const SHOTS = process.env.KELVRA_SHOTS || '/tmp/kelvra-shots';
mkdirSync(SHOTS, { recursive: true });

export async function shot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
}

// A new page whose uncaught errors are collected in `page.errors`, and which
// counts the openings of its event stream (see waitForLive).
export async function openPage(browser, url, options = {}) {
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
  await page.goto(url);
  return page;
}

// Waits until the page's event stream is connected, so that a change made
// next through the API reaches it (the server replays no missed event).
export async function waitForLive(page) {
  await page.waitForFunction(() => (window.__kelvraLiveOpens || 0) > 0);
}
