// Live context use: a session whose context fills up shows it on the
// terminal page and the overview as it happens, and the terminal offers the
// handoff from the threshold of the settings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, FAKES, startKelvra, tempDir } from './helpers.js';
import { launchBrowser } from './browser.js';
import { openPage, shot } from './web_helpers.js';

// A claude stand-in that, once it gets a line, records a turn using 170,000
// tokens in its session file, where the server measures the context.
const FILLING_CLAUDE = `#!/usr/bin/env bash
for a in "$@"; do case "$a" in --version|-p|--print) exec "${FAKES}/claude" "$@" ;; esac; done
id=""
while [ $# -gt 0 ]; do [ "$1" = --session-id ] && id=$2; shift; done
echo "claude ready"
while IFS= read -r line; do
  mkdir -p "$KELVRA_CLAUDE_PROJECTS/-work"
  echo '{"type":"assistant","message":{"role":"assistant","usage":{"input_tokens":150000,"output_tokens":20000}}}' > "$KELVRA_CLAUDE_PROJECTS/-work/$id.jsonl"
  echo "claude got: $line"
done
`;

let k, browser;
before(async () => {
  const bin = tempDir('kelvra-bin-');
  writeFileSync(join(bin, 'claude'), FILLING_CLAUDE);
  chmodSync(join(bin, 'claude'), 0o755);
  k = await startKelvra({ env: { PATH: `${bin}:${FAKES}:${process.env.PATH}` } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

test('context: the bars fill live and the handoff is offered at the threshold', async () => {
  const { json: p } = await call(k.url, 'POST', '/api/projects', { body: { name: 'Contexto', description: '', dirs: [] } });
  const { json: s } = await call(k.url, 'POST', `/api/projects/${p.id}/sessions`, { body: { adapter: 'claude-code', skill: '' } });
  const overview = await openPage(browser, `${k.url}/`);
  const running = overview.getByRole('region', { name: 'Sessões em execução' });
  await running.getByRole('link', { name: 'Claude Code' }).waitFor();
  assert.equal(await running.getByRole('progressbar').count(), 0, 'not measured yet');

  const page = await openPage(browser, `${k.url}/sessoes/${s.id}`);
  await page.locator('.term-bar').getByText('Contexto ainda não medido').waitFor();
  await page.waitForFunction(() => /claude ready/.test(document.querySelector('.xterm-rows')?.innerText ?? ''));
  await page.getByTestId('terminal').click();
  await page.keyboard.type('trabalho longo');
  await page.keyboard.press('Enter');

  // The next measurement (at most ten seconds later) arrives as events.
  const bar = page.locator('.term-bar').getByRole('progressbar', { name: 'Uso do contexto' });
  await bar.waitFor({ timeout: 25000 });
  assert.equal(await bar.getAttribute('aria-valuenow'), '85');
  await page.locator('.term-bar').getByText('85%').waitFor();
  await page.getByRole('alert').getByText('O contexto desta sessão está quase cheio.').waitFor();
  await page.getByRole('button', { name: 'Fazer handoff agora' }).waitFor();
  assert.equal(await page.locator('.term-bar .context').getAttribute('class'), 'context context-high');
  await shot(page, 'session-context-high');

  const overviewBar = running.getByRole('progressbar');
  await overviewBar.waitFor();
  assert.equal(await overviewBar.getAttribute('aria-valuenow'), '85');
  // Elsewhere a notice points to the terminal; on the terminal the banner says it.
  await overview.getByRole('region', { name: 'Avisos' }).getByText('Contexto quase cheio').waitFor();
  assert.equal(await page.getByRole('region', { name: 'Avisos' }).getByText('Contexto quase cheio').count(), 0);
  await shot(overview, 'overview-context');

  // Raised above the use on the settings page, the threshold no longer calls for a handoff.
  await page.getByRole('navigation', { name: 'Navegação principal' }).getByRole('link', { name: 'Configurações' }).click();
  await page.getByLabel('Limite para handoff').fill('90');
  await page.getByRole('button', { name: 'Salvar configurações' }).click();
  await page.getByText('Tudo salvo.').waitFor();
  await page.goBack();
  await page.locator('.term-bar').getByText('85%').waitFor();
  assert.equal(await page.getByText('O contexto desta sessão está quase cheio.').count(), 0);
  assert.equal(await page.locator('.term-bar .context').getAttribute('class'), 'context context-mid');
  assert.deepEqual([...page.errors, ...overview.errors], []);
  await call(k.url, 'POST', `/api/sessions/${s.id}/kill`);
  await page.close();
  await overview.close();
});
