// Shared by the front-end tests: screenshots kept as artifacts of the run
// (never committed) and a page that records uncaught errors.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

export const SHOTS = process.env.KELVRA_SHOTS || '/tmp/kelvra-shots';
mkdirSync(SHOTS, { recursive: true });

export async function shot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
}

// A new page whose uncaught errors are collected in `page.errors`.
export async function openPage(browser, url, options = {}) {
  const page = await browser.newPage({ viewport: { width: 1366, height: 860 }, colorScheme: 'dark', ...options });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(url);
  return page;
}
