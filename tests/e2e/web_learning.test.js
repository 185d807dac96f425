// The learning page in the browser: the last import pass per CLI and the
// sessions waiting for analysis; a sweep run from the page with its batches
// shown live (here and in a second tab), a second one refused while it runs,
// its counts and the link to the suggestion it created; a failed sweep's
// error; the full-text index behind a large import, live; a wide screen and
// a phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, FAKES, startKelvra, tempDir, callOk } from './helpers.js';
import { launchBrowser } from './browser.js';
import { waitForHistory, writeClaudeSession } from './claude_sessions.js';
import { login, openPage, shot, waitForLive, fitsWidth } from './web_helpers.js';

const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1440, height: 900 };
const SESSIONS = 3;
const T0 = Date.UTC(2025, 4, 1, 12);

// The model's answer for every batch: one memory candidate.
const ANSWER = JSON.stringify([
  { type: 'add_memory', title: 'Usar pnpm', content: 'O projeto usa pnpm', evidence: 'repetida em 3 sessões' },
]);

let k, browser, failMarker;

// A session long enough that no two fit one batch of the smallest prompt budget.
const conversation = (i) => [
  ['user', `Sessão ${i}: instale as dependências do projeto. ${'Contexto do projeto. '.repeat(150)}`],
  ['assistant', [{ type: 'text', text: `Usei pnpm install, como o projeto pede. ${'Detalhes da instalação. '.repeat(120)}` }]],
  ['user', 'Obrigado, funcionou.'],
];

before(async () => {
  const root = tempDir();
  const home = join(root, 'home');
  for (let i = 1; i <= SESSIONS; i++)
    writeClaudeSession(home, { title: `Instalação ${i}`, start: T0 + i * 3_600_000, messages: conversation(i) });
  // A claude whose headless runs fail while the marker file exists; the rest
  // is the shared fake.
  const bin = tempDir('kelvra-bin-');
  failMarker = join(bin, 'falhar');
  writeFileSync(
    join(bin, 'claude'),
    `#!/usr/bin/env bash
for a in "$@"; do case "$a" in -p|--print) if [ -e "${failMarker}" ]; then echo "modelo indisponível" >&2; exit 1; fi ;; esac; done
exec "${FAKES}/claude" "$@"
`,
  );
  chmodSync(join(bin, 'claude'), 0o755);
  k = await startKelvra({
    root,
    env: { PATH: `${bin}:${FAKES}:${process.env.PATH}`, FAKE_ANSWER: ANSWER, FAKE_SLEEP: '2' },
  });
  await waitForHistory(k.url, SESSIONS);
  // The smallest prompt budget: one session per batch.
  await api('PUT', '/api/settings', { distill_prompt_kib: '8' });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

const api = (method, path, body) => callOk(k.url, method, path, body);

// Polls the server's learning state until `pred` holds for it.
async function learningUntil(pred, what) {
  for (let i = 0; ; i++) {
    const state = await api('GET', '/api/learning');
    if (pred(state)) return state;
    if (i > 300) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const sweepButton = (page) => page.getByRole('button', { name: /^(Analisar agora|Analisando…)$/ });

test('learning: the last import per CLI and the sessions waiting for analysis', async () => {
  const state = await api('GET', '/api/learning');
  assert.equal(state.import.last.by_adapter['claude-code'].imported, SESSIONS);
  const page = await openPage(browser, `${k.url}/aprendizado`, { viewport: WIDE });
  await page.getByRole('heading', { level: 1, name: 'Aprendizado' }).waitFor();
  const claude = page.getByTestId('last-import').locator('[data-adapter="claude-code"]');
  assert.equal((await claude.locator('td[data-label="Importadas"]').innerText()).trim(), String(SESSIONS));
  assert.equal((await claude.locator('td[data-label="CLI"]').innerText()).trim(), 'Claude Code');
  // Every CLI of the pass has its row, errors included.
  const shown = await page.getByTestId('last-import').locator('tbody tr').evaluateAll((rs) => rs.map((r) => r.dataset.adapter));
  assert.deepEqual(shown.sort(), Object.keys(state.import.last.by_adapter).sort());
  assert.equal(await page.getByTestId('pending-sessions').innerText(), String(state.pending));
  assert.equal(state.pending, SESSIONS);
  assert.equal(await sweepButton(page).isDisabled(), false);
  await page.getByText('Nenhuma análise feita ainda.').waitFor();
  // The full-text index behind the import: complete, with its count.
  const index = await learningIndexDone();
  await page.getByTestId('search-index').getByText(`Índice de busca completo: ${index.indexed.toLocaleString('pt-BR')} eventos`).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

async function learningIndexDone() {
  for (let i = 0; ; i++) {
    const st = await api('GET', '/api/search/index');
    if (st.done) return st;
    if (i > 300) throw new Error('timed out waiting for the index');
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('learning: a sweep shows its batches live, refuses a second one and links the new suggestion', async () => {
  const page = await openPage(browser, `${k.url}/aprendizado`, { viewport: WIDE });
  const other = await openPage(browser, `${k.url}/aprendizado`, { viewport: PHONE, isMobile: true, hasTouch: true });
  await waitForLive(page);
  await waitForLive(other);
  await sweepButton(page).click();
  await page.getByRole('button', { name: 'Analisando…' }).waitFor();
  assert.equal(await sweepButton(page).isDisabled(), true);

  // The batches show up as they go, in both tabs.
  const progress = page.getByTestId('sweep-progress');
  await progress.getByText(/lote [12] de 3/).waitFor();
  assert.equal(await progress.locator('progress').getAttribute('max'), '3');
  await other.getByTestId('sweep-progress').getByText(/lote \d de 3/).waitFor();
  assert.equal(await sweepButton(other).isDisabled(), true, 'the other tab cannot start one either');
  await shot(page, 'learning-sweeping');

  // A second sweep while this one runs is refused.
  const again = await call(k.url, 'POST', '/api/sweep');
  assert.equal(again.status, 409);
  assert.equal(again.json.error, 'varredura em andamento');

  const last = page.getByTestId('last-sweep');
  await last.locator('[data-count="sessions"] dd').waitFor();
  await page.getByRole('button', { name: 'Analisar agora' }).waitFor();
  assert.equal(await progress.count(), 0);
  const { sweep, pending } = await api('GET', '/api/learning');
  assert.equal(sweep.last.result.sessions, SESSIONS);
  assert.ok(sweep.last.result.created >= 1);
  for (const key of ['sessions', 'created', 'duplicates', 'dropped', 'screened_out'])
    assert.equal(await last.locator(`[data-count="${key}"] dd`).innerText(), String(sweep.last.result[key]), key);
  assert.equal(await page.getByTestId('pending-sessions').innerText(), String(pending));
  await other.getByTestId('last-sweep').locator('[data-count="sessions"] dd').filter({ hasText: String(SESSIONS) }).waitFor();
  assert.equal(await sweepButton(other).isDisabled(), false);
  await fitsWidth(other, 'learning');
  await shot(page, 'learning-done-wide');
  await shot(other, 'learning-done-phone');

  // The new suggestion is one click away, shown on its own; the whole queue is still linked.
  const [created] = sweep.last.suggestion_ids;
  await last.getByRole('link', { name: /^Revisar a.* na fila$/ }).waitFor();
  await last.getByRole('link', { name: 'Usar pnpm' }).click();
  await page.waitForURL(`**/sugestoes?id=${created}`);
  await page.locator(`[data-suggestion="${created}"]`).getByText('Usar pnpm').waitFor();
  await page.getByText('Mostrando uma só sugestão.').waitFor();
  assert.equal(await page.locator('[data-suggestion]').count(), 1);
  assert.deepEqual(page.errors, []);
  assert.deepEqual(other.errors, []);
  await page.close();
  await other.close();
});

test('learning: a tab that missed the start is refused, told a sweep is running, and follows it', async () => {
  writeClaudeSession(k.home, { title: 'Instalação 5', start: T0 + 20 * 3_600_000, messages: conversation(5) });
  await api('POST', '/api/import');
  await learningUntil((s) => s.pending === 1 && !s.import.running, 'the new session pending');
  // This tab hears no event: it learns of the other sweep only from the refusal.
  const page = await browser.newPage({ viewport: WIDE });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.routeWebSocket('**/api/events', () => {});
  await login(page, k.url);
  await page.goto(`${k.url}/aprendizado`);
  await page.getByTestId('pending-sessions').filter({ hasText: /^1$/ }).waitFor();
  const elsewhere = call(k.url, 'POST', '/api/sweep');
  await learningUntil((s) => s.sweep.running, 'the sweep started elsewhere');
  await sweepButton(page).click();
  await page.getByText('Já existe uma varredura em andamento; acompanhe o progresso abaixo.').waitFor();
  await page.getByTestId('sweep-progress').waitFor();
  assert.equal(await sweepButton(page).isDisabled(), true);
  assert.equal((await elsewhere).status, 200);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('learning: a pass asked for is shown; a failed sweep shows its error', async () => {
  writeClaudeSession(k.home, { title: 'Instalação 4', start: T0 + 30 * 3_600_000, messages: conversation(4) });
  const page = await openPage(browser, `${k.url}/aprendizado`, { viewport: WIDE });
  await waitForLive(page);
  const passBefore = (await api('GET', '/api/learning')).import.last.finished_at;
  await page.getByRole('main').getByRole('button', { name: 'Importar agora' }).click();
  await page.getByTestId('pending-sessions').filter({ hasText: /^1$/ }).waitFor();
  // The page shows the pass it asked for (the new file may have come in by an earlier one).
  const pass = await learningUntil((s) => !s.import.running && s.import.last.finished_at > passBefore, 'the import pass');
  const counts = pass.import.last.by_adapter['claude-code'];
  const claude = page.getByTestId('last-import').locator('[data-adapter="claude-code"]');
  await claude.locator('td[data-label="Importadas"]').filter({ hasText: new RegExp(`^${counts.imported}$`) }).waitFor();
  assert.equal((await claude.locator('td[data-label="Atualizadas"]').innerText()).trim(), String(counts.updated));

  writeFileSync(failMarker, '');
  try {
    await sweepButton(page).click();
    const banner = page.getByTestId('last-sweep').getByRole('alert');
    await banner.getByText('A última análise falhou').waitFor();
    const { sweep, pending } = await api('GET', '/api/learning');
    assert.notEqual(sweep.last.error, '');
    assert.equal(await banner.locator('.sweep-error-text').innerText(), sweep.last.error);
    // The session of the failed batch waits for the next sweep.
    assert.equal(pending, 1);
    assert.equal(await page.getByTestId('pending-sessions').innerText(), '1');
    await shot(page, 'learning-failed');
  } finally {
    rmSync(failMarker, { force: true });
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('learning: the index built behind a large import shows its progress live, then complete', async () => {
  const page = await openPage(browser, `${k.url}/aprendizado`, { viewport: WIDE });
  await waitForLive(page);
  const before = await learningIndexDone();
  // A large history lands in the database at once (as a first import does):
  // the sessions are there at once, the index follows batch by batch.
  const EVENTS = 150_000;
  execFileSync('sqlite3', [join(k.dataDir, 'kelvra.db'), `
    INSERT INTO sessions (id, adapter, mode, status, started_at) VALUES ('grande', 'codex', 'observed', 'ended', 1);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${EVENTS})
    INSERT INTO transcript_events (session_id, seq, role, kind, content, created_at)
    SELECT 'grande', i, 'assistant', 'text', 'evento ' || i || ' ' || hex(randomblob(200)), i FROM n;`]);
  const status = page.getByTestId('search-index');
  await status.getByText(/Construindo o índice: \d+% do histórico/).waitFor({ timeout: 60_000 });
  assert.ok(Number(await status.locator('progress').getAttribute('value')) < 100);
  await shot(page, 'learning-indexing');
  await status.getByText(`Índice de busca completo: ${(before.indexed + EVENTS).toLocaleString('pt-BR')} eventos`).waitFor({ timeout: 120_000 });
  const found = await api('GET', '/api/search?q=' + encodeURIComponent('"evento 149999"'));
  assert.equal(found.total, 1);
  assert.equal(found.index.done, true);
  assert.deepEqual(page.errors, []);
  await page.close();
});
