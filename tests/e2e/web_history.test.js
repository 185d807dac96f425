// The history of sessions and the transcript viewer in the browser: sessions
// imported from Claude Code's own files listed newest first with the CLI's
// dates, filters and page in the address (kept on reload), the empty state
// and a live import; a transcript with role labels, tool calls as one line
// with their results folded under them (across pages too), a long content
// cut short, pages of events and ?seq= opening at one event; a launched
// session without imported copy; a wide screen and a phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { call, FAKES, startKelvra, tempDir, callOk } from './helpers.js';
import { launchBrowser } from './browser.js';
import { waitForHistory, writeClaudeSession } from './claude_sessions.js';
import { openPage, shot, waitForLive, fitsWidth } from './web_helpers.js';

const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1440, height: 900 };
// Dates shown as the browser shows them, in one time zone for the whole test.
const TZ = { timezoneId: 'UTC', locale: 'pt-BR' };
const fmt = new Intl.DateTimeFormat('pt-BR', { dateStyle: 'short', timeStyle: 'short', timeZone: 'UTC' });

const DAY = 86_400_000;
const T0 = Date.UTC(2025, 0, 6, 9, 30);
const SMALL = 55;
const HALF_HOUR = 30 * 60_000;
const title = (i) => `Sessão ${String(i).padStart(2, '0')}`;

// The long conversation: Markdown from the assistant, a tool call and its
// result, a long paste, then plain exchanges up to 450 entries. Its title is
// the user's first words.
const BIG_TITLE = 'Migre o banco para Postgres';
const LONG_PASTE = Array.from({ length: 60 }, (_, i) => `linha ${i + 1} do log`).join('\n');
const BIG = [
  ['user', BIG_TITLE],
  ['assistant', [{ type: 'text', text: '**Plano** da migração:\n\n- criar o schema\n- copiar os dados' }]],
  ['assistant', [{ type: 'text', text: 'Vou rodar os testes' }, { type: 'tool_use', id: 't1', name: 'Bash', input: { command: 'npm test' } }]],
  ['user', [{ type: 'tool_result', tool_use_id: 't1', content: 'ok' }]],
  ['user', LONG_PASTE],
  ...Array.from({ length: 445 }, (_, i) => [i % 2 ? 'assistant' : 'user', `mensagem ${i + 6}`]),
];
// A call that ends the first page of events, its result starting the second.
BIG[198] = ['assistant', [{ type: 'tool_use', id: 't2', name: 'Grep', input: { pattern: 'TODO', path: 'src' } }]];
BIG[199] = ['user', [{ type: 'tool_result', tool_use_id: 't2', content: 'src/db.ts:3: TODO migrar' }]];
// The reply with text and a tool call is two events.
const BIG_EVENTS = BIG.length + 1;

let k, browser, big, launched;
before(async () => {
  const root = tempDir();
  const home = join(root, 'home');
  for (let i = 1; i <= SMALL; i++)
    writeClaudeSession(home, {
      dir: i % 2 ? '/home/dev/loja' : '/home/dev/blog',
      title: title(i),
      start: T0 + i * DAY,
      stepMs: HALF_HOUR,
      messages: [
        // The user's first words are the session's title.
        ['user', title(i)],
        ['assistant', [{ type: 'text', text: `resposta ${i}` }]],
      ],
    });
  writeClaudeSession(home, { title: 'Migração do banco', start: T0 + 100 * DAY, stepMs: 1000, messages: BIG });
  k = await startKelvra({ root, env: { PATH: `${FAKES}:${process.env.PATH}` } });
  await waitForHistory(k.url, SMALL + 1);
  big = await importedId(BIG_TITLE);
  // A session launched here, ended before its CLI's files were imported.
  ({ json: launched } = await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'claude-code', skill: '', dirs: [] } }));
  await call(k.url, 'POST', `/api/sessions/${launched.id}/kill`);
  for (let i = 0; (await api('GET', `/api/sessions/${launched.id}`)).status === 'active'; i++) {
    if (i > 200) throw new Error('the launched session did not end');
    await new Promise((r) => setTimeout(r, 50));
  }
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

const api = (method, path, body) => callOk(k.url, method, path, body);

const rows = (page) => page.locator('[data-history]');
const titles = (page) => page.locator('[data-history] .hist-title').allInnerTexts();
const row = (page, name) => page.locator('[data-history]', { has: page.getByRole('link', { name, exact: true }) });
const importedId = async (name) => (await api('GET', `/api/history?q=${encodeURIComponent(name)}&limit=50`)).sessions.find((s) => s.title === name).id;

// No sideways scrolling on the page as it stands.
test("history: newest first with the CLI's own dates, origin and status, pages of 50", async () => {
  const page = await openPage(browser, `${k.url}/historico`, { viewport: WIDE, ...TZ });
  await page.getByRole('heading', { level: 1, name: 'Histórico' }).waitFor();
  const total = SMALL + 2;
  await page.getByTestId('history-count').filter({ hasText: `${total} sessões` }).waitFor();
  assert.equal(await rows(page).count(), 50);
  const first = await titles(page);
  // The launch is the newest (no CLI dates: its own start); then by the CLI's last update.
  assert.deepEqual(first.slice(1, 4), [BIG_TITLE, title(SMALL), title(SMALL - 1)]);
  assert.equal(first.at(-1), title(SMALL - 47));

  const s55 = row(page, title(55));
  assert.equal(await s55.getByTestId('hist-start').innerText(), fmt.format(T0 + 55 * DAY));
  assert.equal(await s55.getByTestId('hist-updated').innerText(), fmt.format(T0 + 55 * DAY + HALF_HOUR));
  await s55.getByText('importada', { exact: true }).waitFor();
  await s55.getByText('Claude Code', { exact: true }).waitFor();
  assert.equal((await s55.locator('td[data-label="Eventos"]').innerText()).trim(), '2');
  const launchedRow = page.locator(`[data-history="${launched.id}"]`);
  await launchedRow.getByText('lançada', { exact: true }).waitFor();
  await launchedRow.getByText('Encerrada', { exact: true }).waitFor();
  assert.equal(await launchedRow.getByTestId('hist-start').innerText(), fmt.format(launched.started_at));
  assert.equal(
    (await row(page, BIG_TITLE).locator('td[data-label="Eventos"]').innerText()).trim(),
    String(BIG_EVENTS),
  );
  await page.getByText('Página 1 de 2').waitFor();
  await shot(page, 'history-wide');

  await page.getByRole('button', { name: 'Próxima →' }).click();
  assert.equal(new URL(page.url()).searchParams.get('page'), '2');
  await page.getByText('Página 2 de 2').waitFor();
  await page.getByText(`51–${total} de ${total}`).waitFor();
  assert.deepEqual(await titles(page), [7, 6, 5, 4, 3, 2, 1].map(title));
  assert.equal(await page.getByRole('button', { name: 'Próxima →' }).isDisabled(), true);
  await page.reload();
  await page.getByText('Página 2 de 2').waitFor();
  assert.equal(await rows(page).count(), total - 50);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('history: filters go to the address, survive a reload and follow classification', async () => {
  const page = await openPage(browser, `${k.url}/historico?page=2`, { viewport: WIDE, ...TZ });
  await page.getByText('Página 2 de 2').waitFor();
  await waitForLive(page);
  await page.getByLabel('Origem').selectOption('observed');
  // Another filter starts again at the first page.
  assert.equal(new URL(page.url()).search, '?mode=observed');
  await page.getByTestId('history-count').filter({ hasText: `${SMALL + 1} sessões` }).waitFor();
  await page.getByLabel('Filtrar pelo título').fill('Sessão 1');
  await page.getByTestId('history-count').filter({ hasText: '10 sessões' }).waitFor();
  assert.deepEqual(await titles(page), [19, 18, 17, 16, 15, 14, 13, 12, 11, 10].map(title));
  await page.getByLabel('CLI').selectOption('codex');
  await page.getByText('Nenhuma sessão com esses filtros').waitFor();
  await page.getByLabel('CLI').selectOption('claude-code');
  await page.getByTestId('history-count').filter({ hasText: '10 sessões' }).waitFor();
  assert.deepEqual(Object.fromEntries(new URL(page.url()).searchParams), { mode: 'observed', q: 'Sessão 1', adapter: 'claude-code' });

  await page.reload();
  await page.getByTestId('history-count').filter({ hasText: '10 sessões' }).waitFor();
  assert.equal(await page.getByLabel('Origem').inputValue(), 'observed');
  assert.equal(await page.getByLabel('Filtrar pelo título').inputValue(), 'Sessão 1');
  assert.equal(await page.getByLabel('CLI').inputValue(), 'claude-code');
  assert.equal(await rows(page).count(), 10);

  // Two sessions moved into a project show it, live, and the project filter finds them.
  await waitForLive(page);
  const loja = await api('POST', '/api/projects', { name: 'Loja', description: '', dirs: [] });
  for (const n of [12, 13]) await api('POST', `/api/sessions/${await importedId(title(n))}/classify`, { project_id: loja.id });
  await row(page, title(13)).getByRole('link', { name: 'Loja' }).waitFor();
  assert.equal(await row(page, title(12)).getByRole('link', { name: 'Loja' }).getAttribute('href'), `/projetos/${loja.id}`);
  await page.getByLabel('Projeto').selectOption(loja.id);
  await page.getByTestId('history-count').filter({ hasText: '2 sessões' }).waitFor();
  assert.equal(new URL(page.url()).searchParams.get('project_id'), loja.id);
  assert.deepEqual(await titles(page), [title(13), title(12)]);
  await page.getByLabel('Filtrar pelo título').fill('');
  await page.getByLabel('Origem').selectOption('');
  await page.getByTestId('history-count').filter({ hasText: '2 sessões' }).waitFor();
  assert.deepEqual(Object.fromEntries(new URL(page.url()).searchParams), { adapter: 'claude-code', project_id: loja.id });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('history: on a phone the rows become cards that fit the screen', async () => {
  const page = await openPage(browser, `${k.url}/historico`, { viewport: PHONE, isMobile: true, hasTouch: true, ...TZ });
  await row(page, title(55)).waitFor();
  await fitsWidth(page, 'history');
  assert.ok(await row(page, title(55)).getByTestId('hist-start').isVisible());
  await shot(page, 'history-phone');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('history: the empty state imports on demand and the new session arrives live', async () => {
  const k2 = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}` } });
  try {
    const page = await openPage(browser, `${k2.url}/historico`, { viewport: WIDE, ...TZ });
    await page.getByText('Nenhuma sessão no histórico ainda').waitFor();
    await page.getByText(/importadas automaticamente/).waitFor();
    await waitForLive(page);
    await shot(page, 'history-empty');
    writeClaudeSession(k2.home, { start: T0, messages: [['user', 'Chegou agora'], ['assistant', 'olá']] });
    await page.getByRole('main').getByRole('button', { name: 'Importar agora' }).last().click();
    await page.getByRole('link', { name: 'Chegou agora', exact: true }).waitFor();
    await page.getByTestId('history-count').filter({ hasText: '1 sessão' }).waitFor();
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await k2.stop();
  }
});

test('transcript: roles, Markdown, tool calls folded with their results, a long content, pages of events', async () => {
  const page = await openPage(browser, `${k.url}/historico?q=Migre`, { viewport: WIDE, ...TZ });
  await page.getByRole('link', { name: BIG_TITLE, exact: true }).click();
  await page.waitForURL(`**/historico/${big}`);
  await page.getByRole('heading', { level: 1, name: BIG_TITLE }).waitFor();
  const { total } = await api('GET', `/api/sessions/${big}/transcript?limit=1`);
  assert.equal(total, BIG_EVENTS);
  await page.locator('.tr-facts').getByText(`${total} eventos`).waitFor();
  await page.locator('.tr-facts').getByText(`início ${fmt.format(T0 + 100 * DAY)}`).waitFor();

  // One entry per event, but a result sits under its call.
  const items = page.locator('.tr-list > li');
  await page.getByTestId('tr-range').filter({ hasText: `Eventos 1–200 de ${total}` }).waitFor();
  assert.equal(await items.count(), 199);
  const roles = await page.locator('.tr-event .tr-role').evaluateAll((els) => els.slice(0, 3).map((e) => e.textContent));
  assert.deepEqual(roles, ['usuário', 'assistente', 'assistente']);
  await items.nth(1).locator('strong', { hasText: 'Plano' }).waitFor();
  await items.nth(2).getByText('Vou rodar os testes').waitFor();

  // The tool call is one line, its result folded under it until opened.
  const call_ = items.nth(3);
  assert.equal(await call_.locator('.tr-call-title').innerText(), 'Bash · npm test');
  assert.equal(await call_.locator('details').getAttribute('open'), null);
  assert.equal(await call_.getByRole('region').count(), 0);
  await call_.locator('summary').click();
  assert.equal((await call_.getByRole('region', { name: 'Resultado de Bash' }).locator('.tr-pre').innerText()).trim(), 'ok');

  // The long paste shows its start, the rest on request.
  const long = items.nth(4);
  await long.getByText(/linha 1 do log/).waitFor();
  assert.doesNotMatch(await long.locator('.tr-body').innerText(), /linha 60 do log/);
  const all = long.getByRole('button', { name: 'mostrar tudo' });
  assert.equal(await all.getAttribute('aria-expanded'), 'false');
  await all.click();
  assert.match(await long.locator('.tr-body').innerText(), /linha 60 do log/);
  await shot(page, 'transcript-wide');

  // The last call of the page gets its result with the next page.
  const grep = page.locator('.tr-call', { has: page.locator('.tr-call-title', { hasText: 'Grep · TODO' }) });
  await grep.locator('summary').click();
  await grep.getByText('O resultado não está entre os eventos carregados.').waitFor();
  await page.getByRole('button', { name: 'Carregar mais' }).click();
  await page.getByTestId('tr-range').filter({ hasText: `Eventos 1–400 de ${total}` }).waitFor();
  await grep.getByRole('region', { name: 'Resultado de Grep' }).getByText('src/db.ts:3: TODO migrar').waitFor();
  await page.getByRole('button', { name: 'Carregar mais' }).click();
  await page.getByTestId('tr-range').filter({ hasText: `Eventos 1–${total} de ${total}` }).waitFor();
  assert.equal(await items.count(), total - 2);
  assert.equal(await page.getByRole('button', { name: 'Carregar mais' }).count(), 0);
  // Both calls are open, so every event is on the page.
  const seqs = await page.locator('.tr-list [data-seq]').evaluateAll((els) => els.map((e) => Number(e.dataset.seq)));
  assert.deepEqual(seqs, [...seqs].sort((a, b) => a - b), 'events in order');
  assert.equal(new Set(seqs).size, total, 'each event once');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('transcript: ?seq= opens the page holding that event, highlighted and in view', async () => {
  const { events } = await api('GET', `/api/sessions/${big}/transcript?offset=330&limit=1`);
  const target = events[0];
  const page = await openPage(browser, `${k.url}/historico/${big}?seq=${target.seq}`, { viewport: PHONE, isMobile: true, hasTouch: true, ...TZ });
  const el = page.locator(`.tr-event[data-seq="${target.seq}"]`);
  await el.waitFor();
  assert.match(await el.getAttribute('class'), /tr-hl/);
  assert.equal(await el.getAttribute('aria-current'), 'true');
  assert.match(await el.innerText(), new RegExp(target.content));
  await page.waitForFunction((seq) => document.activeElement?.getAttribute('data-seq') === String(seq), target.seq);
  const inView = await el.evaluate((e) => {
    const r = e.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  });
  assert.ok(inView, 'the event asked for is on screen');
  assert.equal(await page.locator('.tr-hl').count(), 1);
  // Earlier events are one click away.
  await page.getByRole('button', { name: 'Carregar anteriores' }).waitFor();
  await fitsWidth(page, 'transcript');
  await shot(page, 'transcript-phone');
  const before = await page.locator('.tr-event').count();
  await page.getByRole('button', { name: 'Carregar anteriores' }).click();
  await page.waitForFunction((n) => document.querySelectorAll('.tr-event').length > n, before);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('transcript: a launched session without imported copy, reached from its terminal page; an unknown one', async () => {
  const page = await openPage(browser, `${k.url}/sessoes/${launched.id}`, { viewport: WIDE, ...TZ });
  await page.getByRole('link', { name: 'Transcrição' }).click();
  await page.waitForURL(`**/historico/${launched.id}`);
  await page.getByText('A transcrição ainda não foi importada').waitFor();
  await page.getByRole('main').getByRole('button', { name: 'Importar agora' }).waitFor();
  await page.getByText('lançada', { exact: true }).waitFor();
  await page.getByRole('link', { name: 'Abrir sessão' }).waitFor();
  await shot(page, 'transcript-not-imported');

  await page.goto(`${k.url}/historico/nao-existe`);
  await page.getByRole('alert').getByText('sessão não encontrada').waitFor();
  await page.getByRole('link', { name: 'Voltar ao histórico' }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});
