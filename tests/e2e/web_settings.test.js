// The settings page: every setting of the server's catalogue with its hints,
// validation against the server's ranges, saving, and the server's message
// when it refuses a save.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { call, FAKES, startKelvra } from './helpers.js';
import { launchBrowser } from './browser.js';
import { login, openPage, shot } from './web_helpers.js';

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
  const timeout = page.getByLabel('Tempo limite das execuções headless');
  assert.equal(await timeout.inputValue(), '600');
  await page.getByText(/interrompida\. Inteiro de 30 a 7200\. Padrão: 600 s\./).waitFor();
  // The adapter is read at every headless run: nothing asks for a restart.
  assert.equal(await page.getByText(/reinici/).count(), 0);
  for (const label of [
    'Limite para handoff',
    'Tempo para aprovar segredos',
    'Falhas seguidas para degradar',
    'Taxa mínima de sucesso',
    'Aplicações automáticas por dia',
  ])
    await page.getByLabel(label).waitFor();
  // In the server's order, every setting of its catalogue.
  const { json: catalogue } = await call(k.url, 'GET', '/api/settings/all');
  assert.deepEqual(await page.locator('.settings-form .setting-key').allInnerTexts(), catalogue.map((s) => s.key));
  const save = page.getByRole('button', { name: 'Salvar configurações' });
  assert.equal(await save.isDisabled(), true, 'nothing to save yet');

  await page.getByLabel('Retenção de transcripts').fill('trinta');
  await page.getByText('Use apenas algarismos (número inteiro).').waitFor();
  assert.equal(await save.isDisabled(), true);
  await page.getByLabel('Limite para handoff').fill('120');
  await page.getByText('O máximo é 100.').waitFor();
  await timeout.fill('20');
  await page.getByText('O mínimo é 30.').waitFor();
  await shot(page, 'settings-invalid');

  await page.getByLabel('Retenção de transcripts').fill('45');
  await page.getByLabel('Limite para handoff').fill('70');
  await page.getByLabel('Aplicações automáticas por dia').fill('0');
  await timeout.fill('900');
  await adapter.selectOption('codex');
  const put = page.waitForRequest((r) => r.url().endsWith('/api/settings') && r.method() === 'PUT');
  await save.click();
  assert.deepEqual(JSON.parse((await put).postData()), {
    headless_adapter: 'codex',
    headless_timeout_s: '900',
    retention_days: '45',
    handoff_threshold_pct: '70',
    auto_daily_cap: '0',
  });
  const notice = page.getByRole('region', { name: 'Avisos' }).getByRole('status').filter({ hasText: 'Configurações salvas' });
  await notice.waitFor();
  assert.doesNotMatch(await notice.innerText(), /reinici/);
  await page.getByText('Tudo salvo.').waitFor();
  const { json } = await call(k.url, 'GET', '/api/settings/all');
  const stored = Object.fromEntries(json.map((s) => [s.key, s.value]));
  assert.equal(stored.retention_days, '45');
  assert.equal(stored.headless_adapter, 'codex');
  assert.equal(stored.headless_timeout_s, '900');

  await page.reload();
  await page.getByLabel('Retenção de transcripts').waitFor();
  assert.equal(await page.getByLabel('Retenção de transcripts').inputValue(), '45');
  assert.equal(await adapter.inputValue(), 'codex');
  assert.equal(await page.getByLabel('Limite para handoff').inputValue(), '70');
  assert.equal(await timeout.inputValue(), '900');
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

test('settings: the server’s refusal is shown and nothing is stored', async () => {
  // The page checks the ranges the server gives; here it is handed a wider
  // one, so the value reaches the server, which refuses the whole body.
  const page = await openPage(browser, 'about:blank');
  await login(page, k.url);
  await page.route('**/api/settings/all', async (route) => {
    const res = await route.fetch();
    const catalogue = (await res.json()).map((s) => (s.key === 'handoff_threshold_pct' ? { ...s, max: 1000 } : s));
    await route.fulfill({ response: res, json: catalogue });
  });
  await page.goto(`${k.url}/configuracoes`);
  await page.getByText('Inteiro de 1 a 1000.').waitFor();
  await page.getByLabel('Tempo para aprovar segredos').fill('300');
  await page.getByLabel('Limite para handoff').fill('150');
  await page.getByRole('button', { name: 'Salvar configurações' }).click();
  await page
    .getByRole('alert')
    .getByText('valor inválido para handoff_threshold_pct: "150" (use um número inteiro de 1 a 100)')
    .waitFor();
  await page.getByText('Há alterações não salvas.').waitFor();
  const { json } = await call(k.url, 'GET', '/api/settings/all');
  assert.equal(json.find((s) => s.key === 'secret_approval_timeout_s').value, '120');
  assert.notEqual(json.find((s) => s.key === 'handoff_threshold_pct').value, '150');
  await page.close();
});
