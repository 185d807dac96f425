// The application shell in a real browser: title, navigation, health status,
// client-side routes and the narrow-screen menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKelvra } from './helpers.js';
import { launchBrowser } from './browser.js';
import { openPage } from './web_helpers.js';

const NAV = ['Visão geral', 'Projetos', 'Sessões', 'Histórico', 'Busca', 'Sugestões', 'Aprendizado', 'Segredos', 'Pipelines', 'Retrospectiva', 'Chat', 'Configurações'];

let k, browser;
before(async () => {
  k = await startKelvra();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

test('shell: title, navigation, health and routes', async () => {
  const page = await openPage(browser, k.url + '/');
  assert.match(await page.title(), /Kelvra/);
  const links = await page.locator('nav[aria-label="Navegação principal"] a').allInnerTexts();
  assert.deepEqual(links.map((s) => s.trim()), NAV);
  await page.getByTestId('health').getByText('Servidor ativo').waitFor();

  await page.getByRole('link', { name: 'Configurações' }).click();
  assert.equal(new URL(page.url()).pathname, '/configuracoes');
  await page.getByRole('heading', { name: 'Configurações' }).waitFor();
  assert.equal(await page.getByRole('link', { name: 'Configurações' }).getAttribute('aria-current'), 'page');
  await page.goBack();
  await page.getByRole('heading', { name: 'Visão geral' }).waitFor();

  // A deep link is served by the server and resolved by the application.
  await page.goto(k.url + '/sessoes');
  await page.getByRole('heading', { name: 'Sessões' }).waitFor();
  await page.goto(k.url + '/nao-existe');
  await page.getByRole('heading', { name: 'Página não encontrada' }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('shell: the menu folds away on a phone-sized screen', async () => {
  const page = await openPage(browser, k.url + '/', { viewport: { width: 390, height: 780 } });
  const nav = page.locator('nav[aria-label="Navegação principal"]');
  const toggle = page.getByRole('button', { name: 'Abrir menu' });
  assert.equal(await toggle.isVisible(), true);
  const box = await nav.boundingBox();
  assert.ok(box.x + box.width <= 1, 'menu starts off-screen');
  await toggle.click();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  await page.getByRole('link', { name: 'Configurações' }).click();
  await page.getByRole('heading', { name: 'Configurações' }).waitFor();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  await page.close();
});

test('shell: the status shows when the server goes away', async () => {
  const k2 = await startKelvra();
  const page = await openPage(browser, k2.url + '/');
  await page.getByTestId('health').getByText('Servidor ativo').waitFor();
  k2.proc.kill('SIGKILL');
  await new Promise((r) => k2.proc.once('exit', r));
  await page.getByTestId('health').getByText('Servidor desconectado').waitFor();
  await page.close();
  await k2.stop();
});
