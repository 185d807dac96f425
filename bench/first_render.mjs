// Time from navigation to the first contentful paint and to the overview's
// heading, served from the embedded files, in headless Chromium; and the
// gzipped size of the JavaScript bundle.
// Usage: node bench/first_render.mjs  (after ./scripts/build.sh)
import { readdirSync, readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startKelvra } from '../tests/e2e/helpers.js';
import { launchBrowser } from '../tests/e2e/browser.js';

const here = dirname(fileURLToPath(import.meta.url));
const build = process.env.KELVRA_BUILD_DIR || resolve(here, '../build');
const assets = resolve(build, 'src/httpapi/web-dist/assets');
let js = 0;
for (const f of readdirSync(assets)) if (f.endsWith('.js')) js += gzipSync(readFileSync(resolve(assets, f))).length;
console.log(`JavaScript, gzipped: ${(js / 1024).toFixed(1)} KiB`);

const k = await startKelvra();
const browser = await launchBrowser();
const fcp = [], ready = [];
for (let i = 0; i < 10; i++) {
  // A fresh context each time (nothing cached), already holding the install
  // token's cookie, as a browser that logged in once.
  const context = await browser.newContext();
  await context.addCookies([{ name: `kelvra_token_${k.port}`, value: k.token, url: k.url }]);
  const page = await context.newPage();
  await page.goto(k.url + '/');
  await page.getByRole('heading', { name: 'Visão geral' }).waitFor();
  const t = await page.evaluate(() => ({
    fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
    now: performance.now(),
  }));
  fcp.push(t.fcp);
  ready.push(t.now);
  await context.close();
}
const med = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1].toFixed(0);
console.log(`first contentful paint: median ${med(fcp)} ms; overview heading visible: median ${med(ready)} ms (10 fresh pages)`);
await browser.close();
await k.stop();
