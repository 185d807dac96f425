// A project's sessions tab and its directories in the browser: sessions
// imported before the project existed join it when it is created from their
// folder; directories added or removed elsewhere move sessions in and out of
// the open tab live (and after the event stream reconnects); a directory is
// removed with a confirmation, and the server's refusal is shown.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { FAKES, startKelvra, tempDir, callOk, call } from './helpers.js';
import { launchBrowser } from './browser.js';
import { waitForHistory, writeClaudeSession } from './claude_sessions.js';
import { fitsWidth, openPage, shot, waitForLive } from './web_helpers.js';

const T0 = Date.UTC(2025, 4, 12, 10);
// [folder under home, the user's first words, which become the title]
const SESSIONS = [
  ['loja', 'Carrinho de compras'],
  ['loja', 'Checkout com Pix'],
  ['loja/api', 'API de pedidos'],
  ['blog', 'Post sobre Preact'],
];

let k, browser, home;
before(async () => {
  const root = tempDir();
  home = join(root, 'home');
  for (const d of ['loja/api', 'blog', 'vazia']) mkdirSync(join(home, d), { recursive: true });
  SESSIONS.forEach(([dir, words], i) =>
    writeClaudeSession(home, {
      dir: join(home, dir),
      start: T0 + i * 60_000,
      messages: [
        ['user', words],
        ['assistant', [{ type: 'text', text: 'Certo.' }]],
      ],
    }),
  );
  k = await startKelvra({ root, env: { PATH: `${FAKES}:${process.env.PATH}` } });
  await waitForHistory(k.url, SESSIONS.length);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

const api = (method, path, body) => callOk(k.url, method, path, body);
// The titles in the sessions tab, in order.
const listed = (page) => page.locator('.sessions-table .row-title').allInnerTexts();
const sortedTitles = (page) => listed(page).then((t) => t.sort());
// Waits until the tab lists exactly `titles` (any order).
async function waitForTitles(page, titles) {
  const want = [...titles].sort();
  const count = want.length === 1 ? '1 de 1 sessões' : `${want.length} de ${want.length} sessões`;
  await page.locator('.filters-count').filter({ hasText: count }).waitFor();
  assert.deepEqual(await sortedTitles(page), want);
}

// Counts the opening of each /api/events socket, and drops the events it
// brings while window.__dropEvents is set (as if the connection had been lost).
function dropEventsScript() {
  const Prev = window.WebSocket;
  window.__eventSockets = [];
  window.__dropEvents = false;
  window.__dropped = 0;
  window.WebSocket = class extends Prev {
    constructor(...args) {
      super(...args);
      if (String(args[0]).endsWith('/api/events')) window.__eventSockets.push(this);
    }
    set onmessage(fn) {
      super.onmessage = (m) => {
        if (window.__dropEvents) window.__dropped++;
        else fn?.call(this, m);
      };
    }
    get onmessage() {
      return super.onmessage;
    }
  };
}

test('project sessions: a project created after the import lists the sessions of its folder, and follows its directories live', async () => {
  const loja = join(home, 'loja');
  const blog = join(home, 'blog');
  const page = await openPage(browser, `${k.url}/projetos?novo=1`);
  await page.addInitScript(dropEventsScript);
  await page.reload();

  // Created from the folder the sessions ran in (one of them in a subfolder).
  const dialog = page.getByRole('dialog', { name: 'Novo projeto' });
  await dialog.getByLabel('Nome').fill('Loja');
  await dialog.getByRole('button', { name: 'Adicionar loja' }).click();
  await dialog.getByRole('button', { name: 'Criar projeto' }).click();
  await page.getByRole('heading', { level: 1, name: 'Loja' }).waitFor();
  const id = new URL(page.url()).pathname.split('/')[2];
  await page.getByRole('tab', { name: 'Sessões' }).click();
  await waitForTitles(page, ['Carrinho de compras', 'Checkout com Pix', 'API de pedidos']);
  await page.locator('.sessions-table').getByText('importada').first().waitFor();
  await waitForLive(page);

  // Another window adds the blog's folder: its session comes in, and the directory shows.
  await api('POST', `/api/projects/${id}/dirs`, { dirs: [blog] });
  await waitForTitles(page, ['Carrinho de compras', 'Checkout com Pix', 'API de pedidos', 'Post sobre Preact']);
  const dirs = page.getByRole('list', { name: 'Diretórios do projeto' });
  await dirs.getByText(blog, { exact: true }).waitFor();

  // ... and removes it again: the session leaves, the directory goes.
  await api('DELETE', `/api/projects/${id}/dirs?dir=${encodeURIComponent(blog)}`);
  await waitForTitles(page, ['Carrinho de compras', 'Checkout com Pix', 'API de pedidos']);
  await dirs.getByText(blog, { exact: true }).waitFor({ state: 'detached' });

  // Changes missed while the stream is down show once it reconnects.
  const opens = await page.evaluate(() => window.__eventSockets.length);
  await page.evaluate(() => (window.__dropEvents = true));
  await api('POST', `/api/projects/${id}/dirs`, { dirs: [blog] });
  await page.waitForFunction(() => window.__dropped > 0);
  assert.equal((await listed(page)).length, 3, 'the missed event changed nothing yet');
  await page.evaluate(() => {
    window.__dropEvents = false;
    window.__eventSockets.at(-1).close();
  });
  await page.waitForFunction((n) => window.__eventSockets.length > n, opens);
  await waitForTitles(page, ['Carrinho de compras', 'Checkout com Pix', 'API de pedidos', 'Post sobre Preact']);
  await api('DELETE', `/api/projects/${id}/dirs?dir=${encodeURIComponent(blog)}`);
  await waitForTitles(page, ['Carrinho de compras', 'Checkout com Pix', 'API de pedidos']);

  // Removed here, after a confirmation: the tab empties.
  await dirs.getByRole('button', { name: `Remover ${loja} do projeto` }).click();
  const confirm = page.getByRole('dialog', { name: 'Remover diretório' });
  await confirm.getByText('nada é apagado dela').waitFor();
  await shot(page, 'project-remove-dir');
  await confirm.getByRole('button', { name: 'Remover diretório' }).click();
  await confirm.waitFor({ state: 'detached' });
  await page.getByText('Nenhuma sessão ainda').waitFor();
  await page.getByText('Nenhum diretório neste projeto.').waitFor();
  const project = await api('GET', `/api/projects/${id}`);
  assert.deepEqual(project.dirs, []);
  const { json: left } = await call(k.url, 'GET', `/api/sessions?project_id=${id}`);
  assert.deepEqual(left, []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('project sessions: removing a directory that left the project meanwhile shows the server refusal', async () => {
  const vazia = join(home, 'vazia');
  const p = await api('POST', '/api/projects', { name: 'Vazia', description: '', dirs: [vazia] });
  const page = await openPage(browser, `${k.url}/projetos/${p.id}/sessoes`, { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const dirs = page.getByRole('list', { name: 'Diretórios do projeto' });
  await dirs.getByText(vazia, { exact: true }).waitFor();
  await page.getByText('Nenhuma sessão ainda').waitFor();
  await fitsWidth(page, 'project with directories');
  // Removed elsewhere; no session moved, so nothing tells this page.
  await api('DELETE', `/api/projects/${p.id}/dirs?dir=${encodeURIComponent(vazia)}`);
  await dirs.getByRole('button', { name: `Remover ${vazia} do projeto` }).click();
  const confirm = page.getByRole('dialog', { name: 'Remover diretório' });
  await confirm.getByRole('button', { name: 'Remover diretório' }).click();
  await confirm.getByRole('alert').getByText('diretório não pertence ao projeto').waitFor();
  // The page shows the directories as they are now.
  await page.getByText('Nenhum diretório neste projeto.').waitFor();
  await confirm.getByRole('button', { name: 'Cancelar' }).click();
  await confirm.waitFor({ state: 'detached' });
  assert.deepEqual(page.errors, []);
  await page.close();
});
