// Layout and keyboard use: every page fits a phone screen without sideways
// scrolling, dialogs take and give back focus, project tabs follow the arrow keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { call, FAKES, startKelvra } from './helpers.js';
import { launchBrowser } from './browser.js';
import { openPage, shot } from './web_helpers.js';

let k, browser, project, session, failed;
before(async () => {
  k = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}` } });
  mkdirSync(join(k.home, 'code/site-com-um-nome-bem-comprido-para-testar-quebras'), { recursive: true });
  ({ json: project } = await call(k.url, 'POST', '/api/projects', {
    body: {
      name: 'Site institucional',
      description: 'Páginas públicas, blog e formulário de contato da empresa.',
      dirs: [join(k.home, 'code/site-com-um-nome-bem-comprido-para-testar-quebras')],
    },
  }));
  await call(k.url, 'PUT', `/api/projects/${project.id}/memory`, {
    body: { content: '# Site\n\n- Astro 5\n- `pnpm build` antes de publicar\n', note: 'início' },
  });
  await call(k.url, 'POST', `/api/projects/${project.id}/skills`, { body: { name: 'Publicar', content: '1. build\n2. deploy' } });
  ({ json: session } = await call(k.url, 'POST', `/api/projects/${project.id}/sessions`, {
    body: { adapter: 'claude-code', skill: '' },
  }));
  await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'codex', skill: '', dirs: [] } });
  // A launch that fails, with its long reason on the pages.
  const gone = join(k.home, 'code/pasta-apagada-antes-de-a-sessao-comecar-com-um-nome-longo');
  mkdirSync(gone, { recursive: true });
  const { json: broken } = await call(k.url, 'POST', '/api/projects', { body: { name: 'Pasta apagada', description: '', dirs: [gone] } });
  rmSync(gone, { recursive: true });
  await call(k.url, 'POST', `/api/projects/${broken.id}/sessions`, { body: { adapter: 'claude-code', skill: '' } });
  [failed] = (await call(k.url, 'GET', `/api/sessions?project_id=${broken.id}`)).json;
  browser = await launchBrowser();
});
after(async () => {
  for (const s of (await call(k.url, 'GET', '/api/sessions/active')).json) await call(k.url, 'POST', `/api/sessions/${s.id}/kill`);
  await browser?.close();
  await k?.stop();
});

const PAGES = [
  ['overview', '/', 'Visão geral'],
  ['projects', '/projetos', 'Projetos'],
  ['project', () => `/projetos/${project.id}`, 'Site institucional'],
  ['project-skills', () => `/projetos/${project.id}/skills`, 'Site institucional'],
  ['project-sessions', () => `/projetos/${project.id}/sessoes`, 'Site institucional'],
  ['sessions', '/sessoes', 'Sessões'],
  ['terminal', () => `/sessoes/${session.id}`, 'Claude Code · Site institucional'],
  ['terminal-failed', () => `/sessoes/${failed.id}`, 'Claude Code · Pasta apagada'],
  ['settings', '/configuracoes', 'Configurações'],
];

test('layout: every page fits a phone screen', async () => {
  const page = await openPage(browser, k.url + '/', { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  for (const [name, path, heading] of PAGES) {
    await page.goto(k.url + (typeof path === 'function' ? path() : path));
    await page.getByRole('heading', { level: 1, name: heading }).waitFor();
    await page.waitForLoadState('networkidle');
    await page.locator('.loading').first().waitFor({ state: 'detached' }).catch(() => {});
    const { scroll, width } = await page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth,
      width: window.innerWidth,
    }));
    assert.ok(scroll <= width, `${name}: content ${scroll}px wide on a ${width}px screen`);
    await shot(page, `phone-${name}`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('layout: the pages also render on a light-themed laptop', async () => {
  const page = await openPage(browser, k.url + '/', { colorScheme: 'light', viewport: { width: 1280, height: 800 } });
  for (const [name, path, heading] of PAGES) {
    await page.goto(k.url + (typeof path === 'function' ? path() : path));
    await page.getByRole('heading', { level: 1, name: heading }).waitFor();
    await page.waitForLoadState('networkidle');
    await shot(page, `light-${name}`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('keyboard: dialogs take focus and close with Escape; tabs move with the arrows', async () => {
  const page = await openPage(browser, `${k.url}/projetos`);
  await page.getByRole('button', { name: 'Novo projeto' }).focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Novo projeto' });
  await dialog.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'np-name');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Novo projeto');

  await page.goto(`${k.url}/projetos/${project.id}`);
  const tab = page.getByRole('tab', { name: 'Memória' });
  await tab.focus();
  assert.equal(await tab.getAttribute('aria-selected'), 'true');
  await page.keyboard.press('ArrowRight');
  await page.waitForURL(`**/projetos/${project.id}/skills`);
  await page.getByRole('heading', { name: 'Skills', exact: true }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Skills');
  await page.keyboard.press('ArrowLeft');
  await page.waitForURL(`**/projetos/${project.id}`);
  // Focus is visible on keyboard use.
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.equal(outline, 'solid');
  await page.close();
});
