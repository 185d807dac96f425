// The search of everything in the browser: the header box (Ctrl+K, "/" where
// a page has no filter of its own, Enter), the search page over sessions
// imported from Claude Code's own files, project memory and skills: marked
// snippets, phrases and exclusions, filters and page in the address (kept on
// reload, undone by Back), hits that open the transcript at their event, an
// odd query that never errs, markup in a transcript shown as text, a live
// import, and the same on a phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { call, callOk, FAKES, startKelvra, tempDir } from './helpers.js';
import { launchBrowser } from './browser.js';
import { waitForHistory, writeClaudeSession, nameSessions } from './claude_sessions.js';
import { openPage, shot, waitForLive, fitsWidth } from './web_helpers.js';

const WIDE = { width: 1440, height: 900 };
const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };
// Dates as the browser sees them: one time zone for the whole test.
const TZ = { timezoneId: 'America/Sao_Paulo', locale: 'pt-BR' };

const T2025 = Date.UTC(2025, 0, 10, 13);
const T2024 = Date.UTC(2024, 5, 3, 13);
const WEEKLY = 23;

let k, browser, project, postgres;
const api = (method, path, body) => callOk(k.url, method, path, body);

before(async () => {
  const root = tempDir();
  const home = join(root, 'home');
  postgres = writeClaudeSession(home, {
    title: 'Configurar o banco',
    start: T2025,
    messages: [
      ['user', 'Antes do deploy, revise a memória do projeto e o arquivo de ambiente.'],
      ['assistant', [{ type: 'text', text: 'Li a memória. Ao subir o serviço apareceu um erro de conexão no Postgres: a porta 5432 está fechada.' }]],
      ['user', 'Abra a porta e tente de novo.'],
      ['assistant', [{ type: 'text', text: 'Porta aberta; o serviço subiu sem erros.' }]],
    ],
  });
  writeClaudeSession(home, {
    title: 'Ajustes no cache',
    start: T2025 + 3_600_000,
    messages: [
      ['user', 'O erro de conexão voltou, agora no Redis.'],
      ['assistant', [{ type: 'text', text: 'Reiniciei o Redis e a conexão voltou ao normal.' }]],
    ],
  });
  writeClaudeSession(home, {
    dir: '/home/dev/blog',
    title: 'Marcação no template',
    start: T2024,
    messages: [
      ['user', 'Troque <b>negrito</b> por <img src=x onerror="window.__xss=1"> no cabeçalho do blog.'],
      ['assistant', [{ type: 'text', text: 'Feito: o cabeçalho do blog não usa mais negrito.' }]],
    ],
  });
  for (let i = 1; i <= WEEKLY; i++)
    writeClaudeSession(home, {
      dir: '/home/dev/relatorios',
      title: `Relatório ${String(i).padStart(2, '0')}`,
      start: T2025 + i * 86_400_000,
      messages: [
        ['user', `Gere o relatório semanal número ${i}.`],
        ['assistant', [{ type: 'text', text: 'Pronto.' }]],
      ],
    });
  k = await startKelvra({ root, env: { PATH: `${FAKES}:${process.env.PATH}` } });
  await waitForHistory(k.url, WEEKLY + 3);
  await nameSessions(k.url);
  const sessions = (await api('GET', '/api/history?q=Configurar&limit=5')).sessions;
  postgres = sessions.find((s) => s.title === 'Configurar o banco').id;
  project = await api('POST', '/api/projects', { name: 'Loja virtual', description: 'A loja on-line.', dirs: [] });
  await api('PUT', `/api/projects/${project.id}/memory`, {
    content: '# Loja\n\n- A memória do projeto lista as convenções.\n- Deploy só depois dos testes de integração.\n',
    note: 'início',
  });
  await api('POST', `/api/projects/${project.id}/skills`, { name: 'Checar o banco', content: 'Antes do deploy, teste a conexão com o Postgres.' });
  await api('POST', `/api/sessions/${postgres}/classify`, { project_id: project.id });
  // Searching is ready once what was written can be found.
  await waitForSearch('semanal', WEEKLY);
  await waitForSearch('convenções', 1);
  await waitForSearch('Checar', 1);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

async function waitForSearch(q, n) {
  const t0 = Date.now();
  for (;;) {
    const res = await call(k.url, 'GET', `/api/search?q=${encodeURIComponent(q)}&limit=1`);
    if (res.status === 200 && res.json.total >= n) return;
    if (Date.now() - t0 > 20000) throw new Error(`search for ${q} never found ${n}: ${res.status} ${res.text}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const groupTitles = (page) => page.locator('.search-group-title').allInnerTexts();
const count = (page, text) => page.getByTestId('search-count').filter({ hasText: text }).waitFor();
const params = (page) => Object.fromEntries(new URL(page.url()).searchParams);
const focusedId = (page) => page.evaluate(() => document.activeElement?.id);
const queryField = (page) => page.getByRole('searchbox', { name: 'Buscar', exact: true });
const field = (page, name) => page.getByLabel(name, { exact: true });
const waitFocus = (page, id) => page.waitForFunction((want) => document.activeElement?.id === want, id);
// Types a search into the page's field and waits until the address holds it.
async function search(page, q, { enter = false } = {}) {
  await queryField(page).fill(q);
  if (enter) await queryField(page).press('Enter');
  await page.waitForURL((u) => u.searchParams.get('q') === q);
}

// No sideways scrolling on the page as it stands.
test('header box: Ctrl+K and "/" reach it, Enter opens the search with the matches marked', async () => {
  const page = await openPage(browser, `${k.url}/historico`, { viewport: WIDE, ...TZ });
  await page.getByRole('heading', { level: 1, name: 'Histórico' }).waitFor();
  const box = page.getByRole('search', { name: 'Busca no histórico' }).getByRole('searchbox', { name: 'Buscar no histórico' });
  assert.equal(await box.getAttribute('placeholder'), 'Buscar no histórico…');

  // "/" still goes to the history's own filter; Ctrl+K always to the header box.
  await page.getByRole('heading', { level: 1 }).click();
  await page.keyboard.press('/');
  assert.equal(await focusedId(page), 'h-q');
  await page.keyboard.press('Control+k');
  assert.equal(await focusedId(page), 'h-q', 'shortcuts stay out of a field being typed in');
  await page.getByRole('heading', { level: 1 }).click();
  await page.keyboard.press('Control+k');
  assert.equal(await focusedId(page), 'header-search');
  await page.getByRole('heading', { level: 1 }).click();
  await page.keyboard.press('Meta+k');
  assert.equal(await focusedId(page), 'header-search');

  // A page without a filter of its own: "/" goes to the header box.
  await page.getByRole('link', { name: 'Configurações' }).click();
  await page.getByRole('heading', { level: 1, name: 'Configurações' }).waitFor();
  await page.getByRole('heading', { level: 1 }).click();
  await page.keyboard.press('/');
  assert.equal(await focusedId(page), 'header-search');

  await page.keyboard.type('memoria');
  await page.keyboard.press('Enter');
  await page.waitForURL((u) => u.pathname === '/busca' && u.searchParams.get('q') === 'memoria');
  assert.equal(new URL(page.url()).search, '?q=memoria');
  await page.getByRole('heading', { level: 1, name: 'Busca' }).waitFor();
  assert.equal(await queryField(page).inputValue(), 'memoria');
  assert.equal(await box.inputValue(), '', 'the header box is ready for the next search');
  await count(page, /resultados?/);
  const marks = (await page.locator('.search-snippet mark').allInnerTexts()).map((s) => s.toLowerCase());
  assert.ok(marks.includes('memória'), `a match of "memoria" marks "memória": ${marks}`);
  // The session that talks about it and the project's memory, each as its group.
  const titles = await groupTitles(page);
  assert.ok(titles.includes('Configurar o banco'), titles.join(' | '));
  assert.ok(titles.includes('Memória de Loja virtual'), titles.join(' | '));
  const session = page.locator('.search-group', { has: page.getByRole('link', { name: 'Configurar o banco' }) });
  const facts = await session.locator('.search-group-facts').innerText();
  for (const f of ['Transcrição', 'Claude Code', 'Loja virtual', '10/01/2025']) assert.ok(facts.includes(f), `${f} in ${facts}`);
  await shot(page, 'search-wide');

  // The menu has the page too, and "/" on it goes to its own field.
  assert.equal(await page.getByRole('link', { name: 'Busca', exact: true }).getAttribute('aria-current'), 'page');
  await page.getByRole('heading', { level: 1 }).click();
  await page.keyboard.press('/');
  assert.equal(await focusedId(page), 's-q');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('search: phrases and exclusions, filters and offset in the address, reload and Back', async () => {
  const page = await openPage(browser, `${k.url}/busca`, { viewport: WIDE, ...TZ });
  await page.getByText('Digite o que procurar').waitFor();
  const syntax = await page.locator('#s-syntax').innerText();
  for (const s of ['"frase exata"', '-palavra']) assert.ok(syntax.includes(s), syntax);
  assert.equal(await queryField(page).getAttribute('aria-describedby'), 's-syntax');

  // Typing searches once it pauses; the text goes to the address.
  await search(page, '"erro de conexão"');
  await count(page, '2 resultados');
  assert.deepEqual((await groupTitles(page)).sort(), ['Ajustes no cache', 'Configurar o banco']);
  await search(page, '"erro de conexão" -redis');
  await count(page, '1 resultado');
  assert.deepEqual(await groupTitles(page), ['Configurar o banco']);
  // The words apart are not the phrase.
  await search(page, '"conexão erro"', { enter: true });
  await page.getByText('Nenhum resultado para “"conexão erro"”').waitFor();

  // Pages of 20; another filter goes back to the first.
  await search(page, 'semanal');
  await count(page, `${WEEKLY} resultados`);
  assert.equal(await page.locator('.search-hit').count(), 20);
  await page.getByRole('button', { name: 'Próxima →' }).click();
  await page.waitForURL((u) => u.searchParams.get('offset') === '20');
  await page.getByText(`21–${WEEKLY} de ${WEEKLY}`).first().waitFor();
  assert.equal(await page.locator('.search-hit').count(), WEEKLY - 20);
  assert.equal(await page.getByRole('button', { name: 'Próxima →' }).isDisabled(), true);
  await page.reload();
  await page.getByText(`21–${WEEKLY} de ${WEEKLY}`).first().waitFor();
  await field(page, 'Tipo').selectOption('transcript');
  assert.deepEqual(params(page), { q: 'semanal', kind: 'transcript' });
  await count(page, `${WEEKLY} resultados`);

  // The period counts whole local days, from the first to the last.
  // Both entries of the blog session, from 3 June 2024.
  await search(page, 'blog');
  await count(page, '2 resultados');
  await field(page, 'De').fill('2024-06-04');
  await page.getByText('Nenhum resultado para “blog”').waitFor();
  await field(page, 'De').fill('2024-06-03');
  await field(page, 'Até').fill('2024-06-03');
  await count(page, '2 resultados');
  assert.deepEqual(params(page), { q: 'blog', kind: 'transcript', de: '2024-06-03', ate: '2024-06-03' });
  await field(page, 'Até').fill('2024-06-02');
  await page.getByText('A data final vem antes da inicial').waitFor();
  await field(page, 'Até').fill('2024-06-03');
  await count(page, '2 resultados');
  await field(page, 'CLI').selectOption('codex');
  await page.getByText('Nenhum resultado para “blog”').waitFor();
  await field(page, 'CLI').selectOption('claude-code');
  await count(page, '2 resultados');

  await page.reload();
  await count(page, '2 resultados');
  assert.equal(await queryField(page).inputValue(), 'blog');
  assert.equal(await field(page, 'Tipo').inputValue(), 'transcript');
  assert.equal(await field(page, 'CLI').inputValue(), 'claude-code');
  assert.equal(await field(page, 'De').inputValue(), '2024-06-03');
  assert.equal(await field(page, 'Até').inputValue(), '2024-06-03');

  // Back undoes the last choice, then the one before.
  await page.goBack();
  await page.getByText('Nenhum resultado para “blog”').waitFor();
  assert.equal(await field(page, 'CLI').inputValue(), 'codex');
  await page.goBack();
  await count(page, '2 resultados');
  assert.equal(await field(page, 'CLI').inputValue(), '');

  // The project narrows to what belongs to it; the kind to memory, then skills.
  await search(page, 'deploy');
  await page.getByRole('button', { name: 'Limpar filtros' }).click();
  assert.deepEqual(params(page), { q: 'deploy' });
  await field(page, 'Projeto').selectOption({ label: 'Loja virtual' });
  await count(page, '3 resultados');
  assert.deepEqual((await groupTitles(page)).sort(), ['Checar o banco', 'Configurar o banco', 'Memória de Loja virtual']);
  await field(page, 'Tipo').selectOption('memory');
  await count(page, '1 resultado');
  await page.getByRole('link', { name: 'Memória de Loja virtual' }).waitFor();
  assert.equal(await page.locator('.search-hit').getAttribute('href'), `/projetos/${project.id}`);
  await field(page, 'Tipo').selectOption('skill');
  // The memory result also said "1 resultado": wait for the skill itself.
  await page.locator(`.search-hit[href="/projetos/${project.id}/skills"]`).waitFor();
  await count(page, '1 resultado');
  await page.locator('.search-hit').click();
  await page.waitForURL(`**/projetos/${project.id}/skills`);
  await page.getByRole('heading', { name: 'Checar o banco' }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('search: a hit opens the transcript at its event; a title hit at the start', async () => {
  const page = await openPage(browser, `${k.url}/busca?q=${encodeURIComponent('"porta 5432"')}`, { viewport: WIDE, ...TZ });
  await count(page, '1 resultado');
  const hit = page.locator('.search-hit');
  const href = await hit.getAttribute('href');
  const seq = Number(new URL(href, k.url).searchParams.get('seq'));
  assert.ok(seq > 0, href);
  assert.equal(new URL(href, k.url).pathname, `/historico/${postgres}`);
  await hit.click();
  await page.waitForURL((u) => u.pathname === `/historico/${postgres}` && u.searchParams.get('seq') === String(seq));
  const event = page.locator(`.tr-event[data-seq="${seq}"]`);
  await event.waitFor();
  assert.match(await event.getAttribute('class'), /tr-hl/);
  assert.match(await event.innerText(), /porta 5432/);
  const inView = await event.evaluate((e) => {
    const r = e.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  });
  assert.ok(inView, 'the event of the hit is on screen');

  // Back to the results; the session's title matched: its transcript from the start.
  await page.goBack();
  await count(page, '1 resultado');
  await search(page, 'Configurar');
  const title = page.locator('.search-hit', { hasText: 'Título da sessão' });
  await title.waitFor();
  assert.equal(await title.getAttribute('href'), `/historico/${postgres}`);
  await title.click();
  await page.waitForURL((u) => u.pathname === `/historico/${postgres}` && u.search === '');
  await page.getByRole('heading', { level: 1, name: 'Configurar o banco' }).waitFor();
  assert.equal(await page.locator('.tr-hl').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('search: odd queries never err, markup in a transcript stays text, a refusal is shown', async () => {
  const page = await openPage(browser, `${k.url}/busca`, { viewport: WIDE, ...TZ });
  for (const q of ['foo AND (bar OR "', 'semanal*', 'NOT', 'col:valor OR', '"erro de']) {
    const answered = page.waitForResponse((r) => r.url().includes('/api/search?') && new URL(r.url()).searchParams.get('q') === q);
    await search(page, q, { enter: true });
    assert.equal((await answered).status(), 200, q);
    await page.locator('.search-count:not(:empty), .empty').first().waitFor();
    assert.equal(await page.getByRole('alert').count(), 0, `no error for ${q}`);
  }

  await search(page, 'negrito');
  await count(page, /resultados?/);
  const snippets = page.locator('.search-snippet');
  const texts = (await snippets.allInnerTexts()).join('\n');
  assert.match(texts, /<b>/, 'the tag is shown as text');
  assert.equal(await page.locator('.search-snippet :not(mark)').count(), 0, 'no element but mark in a snippet');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await shot(page, 'search-markup');

  // Only words left out: the server refuses, in its own words, shown as they are.
  const nothing = '-redis';
  const refusal = await call(k.url, 'GET', `/api/search?q=${encodeURIComponent(nothing)}&limit=20`);
  assert.equal(refusal.status, 400, refusal.text);
  assert.ok(refusal.json.error, refusal.text);
  await search(page, nothing, { enter: true });
  await page.getByRole('alert').filter({ hasText: refusal.json.error }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('search: a running search follows an import', async () => {
  const page = await openPage(browser, `${k.url}/busca?q=pinguim`, { viewport: WIDE, ...TZ });
  await page.getByText('Nenhum resultado para “pinguim”').waitFor();
  await waitForLive(page);
  writeClaudeSession(k.home, {
    title: 'Mascote novo',
    start: T2025,
    messages: [
      ['user', 'Desenhe um pinguim para o mascote.'],
      ['assistant', [{ type: 'text', text: 'Aqui está o pinguim.' }]],
    ],
  });
  await api('POST', '/api/import');
  // Titled by the user's first words, as every imported session: the
  // title matches too.
  await count(page, '3 resultados');
  assert.deepEqual(await groupTitles(page), ['Desenhe um pinguim para o mascote.']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('search on a phone: the magnifier opens the header box, the page fits the screen', async () => {
  const page = await openPage(browser, `${k.url}/`, { ...PHONE, ...TZ });
  await page.getByRole('heading', { level: 1, name: 'Visão geral' }).waitFor();
  const toggle = page.getByRole('button', { name: 'Buscar no histórico' });
  const box = page.getByRole('searchbox', { name: 'Buscar no histórico' });
  assert.equal(await box.isVisible(), false);
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  await fitsWidth(page, 'header');
  await toggle.click();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  await box.waitFor();
  await waitFocus(page, 'header-search');
  await shot(page, 'search-phone-header');
  // Escape folds it back and gives the focus to the magnifier.
  await page.keyboard.press('Escape');
  await box.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Buscar no histórico');
  // Left empty, it folds away when the focus goes elsewhere.
  await toggle.click();
  await waitFocus(page, 'header-search');
  await page.getByRole('heading', { level: 1 }).click();
  await box.waitFor({ state: 'hidden' });
  // Ctrl+K opens it too.
  await page.getByRole('heading', { level: 1 }).click();
  await page.keyboard.press('Control+k');
  await box.waitFor();
  await waitFocus(page, 'header-search');
  await box.fill('"erro de conexão"');
  await box.press('Enter');
  await page.waitForURL((u) => u.pathname === '/busca' && u.searchParams.get('q') === '"erro de conexão"');
  await count(page, '2 resultados');
  assert.equal(await box.isVisible(), false);
  await field(page, 'De').waitFor();
  await fitsWidth(page, 'search');
  await shot(page, 'search-phone');

  await field(page, 'Projeto').selectOption({ label: 'Loja virtual' });
  await count(page, '1 resultado');
  await page.locator('.search-hit').click();
  await page.waitForURL((u) => u.pathname === `/historico/${postgres}` && u.searchParams.has('seq'));
  await page.locator('.tr-hl').waitFor();
  await fitsWidth(page, 'transcript');
  assert.deepEqual(page.errors, []);
  await page.close();
});
