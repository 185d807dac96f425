// The settings page: every setting with its hints, validation, saving, and
// the API's error message when saving fails.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { call, FAKES, startKelvra } from './helpers.js';
import { launchBrowser } from './browser.js';
import { openPage, shot } from './web_helpers.js';

let k, browser;
before(async () => {
  k = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}` } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

test('settings: validated, saved, and shown again after a reload', async () => {
  const page = await openPage(browser, `${k.url}/configuracoes`);
  const adapter = page.getByLabel('Adaptador headless');
  await page.getByLabel('Retenção de transcripts').waitFor();
  assert.equal(await adapter.inputValue(), 'claude-code');
  assert.equal(await page.getByLabel('Retenção de transcripts').inputValue(), '30');
  await page.getByText('Aplicado somente depois que o Kelvra for reiniciado.').waitFor();
  for (const label of [
    'Limite para handoff',
    'Tempo para aprovar segredos',
    'Falhas seguidas para degradar',
    'Taxa mínima de sucesso',
    'Aplicações automáticas por dia',
  ])
    await page.getByLabel(label).waitFor();
  const save = page.getByRole('button', { name: 'Salvar configurações' });
  assert.equal(await save.isDisabled(), true, 'nothing to save yet');

  await page.getByLabel('Retenção de transcripts').fill('trinta');
  await page.getByText('Use apenas algarismos (número inteiro).').waitFor();
  assert.equal(await save.isDisabled(), true);
  await page.getByLabel('Limite para handoff').fill('120');
  await page.getByText('O máximo é 100.').waitFor();
  await shot(page, 'settings-invalid');

  await page.getByLabel('Retenção de transcripts').fill('45');
  await page.getByLabel('Limite para handoff').fill('70');
  await page.getByLabel('Aplicações automáticas por dia').fill('0');
  await adapter.selectOption('codex');
  const put = page.waitForRequest((r) => r.url().endsWith('/api/settings') && r.method() === 'PUT');
  await save.click();
  assert.deepEqual(JSON.parse((await put).postData()), {
    headless_adapter: 'codex',
    retention_days: '45',
    handoff_threshold_pct: '70',
    auto_daily_cap: '0',
  });
  await page.getByRole('region', { name: 'Avisos' }).getByText('Configurações salvas').waitFor();
  await page.getByText('Tudo salvo.').waitFor();
  const { json } = await call(k.url, 'GET', '/api/settings');
  assert.equal(json.retention_days, '45');
  assert.equal(json.headless_adapter, 'codex');

  await page.reload();
  await page.getByLabel('Retenção de transcripts').waitFor();
  assert.equal(await page.getByLabel('Retenção de transcripts').inputValue(), '45');
  assert.equal(await adapter.inputValue(), 'codex');
  assert.equal(await page.getByLabel('Limite para handoff').inputValue(), '70');
  await shot(page, 'settings');
  assert.deepEqual(page.errors, []);
  await page.close();

  // The values come from the server, so another browser sees them too.
  const other = await openPage(browser, `${k.url}/configuracoes`);
  await other.getByLabel('Limite para handoff').waitFor();
  assert.equal(await other.getByLabel('Limite para handoff').inputValue(), '70');
  assert.equal(await other.getByLabel('Aplicações automáticas por dia').inputValue(), '0');
  assert.equal(await other.getByLabel('Tempo para aprovar segredos').inputValue(), '120');
  await other.close();
});

test('settings: a failed save shows the server’s error message', async () => {
  const page = await openPage(browser, `${k.url}/configuracoes`);
  await page.route('**/api/settings', (route) =>
    route.request().method() === 'PUT'
      ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"database is locked"}' })
      : route.continue(),
  );
  await page.getByLabel('Tempo para aprovar segredos').fill('300');
  await page.getByRole('button', { name: 'Salvar configurações' }).click();
  await page.getByRole('alert').getByText('database is locked').waitFor();
  await page.getByText('Há alterações não salvas.').waitFor();
  await page.close();
});
