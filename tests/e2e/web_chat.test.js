// The history chat in the browser, over a small history of Claude Code
// sessions (two in a project's folder, one of them too old for the period
// chosen, and one elsewhere) and a scripted model: a new thread with its
// scope, an answer shown as sanitised Markdown with the sessions it read and
// the proposals it queued, a hanging answer seen from two tabs and stopped,
// a failing model and a refused message, reload and Back, and a phone screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { callOk, call, FAKES, startKelvra, tempDir } from './helpers.js';
import { launchBrowser } from './browser.js';
import { waitForHistory, writeClaudeSession, nameSessions } from './claude_sessions.js';
import { scriptedModel } from './scripted_model.js';
import { openPage, shot, waitForLive, fitsWidth } from './web_helpers.js';

const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1440, height: 900 };
const DAY = 86_400_000;
const KEY = 'AKIAQ7ZR3WXNB2K5TY4M';

const CHAT = 'Chat de Destilação';
const QUESTION = 'Como rodamos a suíte da loja?';
const SLOW = 'Pergunta que demora';
const FAILING = 'Pergunta que falha';
const FAILURE = 'limite de uso do modelo atingido';
// Prose with a heading, emphasis, code and a list, and HTML (an image, a
// script link) that must stay text; then the candidates the chat queues
// (the prose holds no "[", which would start the array early).
const ANSWER =
  '## Como rodar a suíte\n\n' +
  'Na loja a suíte roda com **pnpm test**, seguida de `pnpm lint`.\n\n' +
  '- instale as dependências com pnpm\n' +
  '- rode os testes antes do deploy\n\n' +
  '<img src=x onerror="alert(1)"> <a href="javascript:alert(1)">abrir</a>\n\n' +
  JSON.stringify([
    { type: 'add_memory', title: 'A suíte roda com pnpm', content: 'Rodar pnpm test e pnpm lint.', evidence: 'sessão da suíte' },
    { type: 'create_project', title: 'Separar o painel da loja', description: 'Painel administrativo', evidence: 'sessão da suíte' },
  ]);
// The first rule whose texts all appear wins; each question has its own.
const RULES = [
  { name: 'slow', when: [CHAT, `USER: ${SLOW}`], hang: true },
  { name: 'failing', when: [CHAT, `USER: ${FAILING}`], fail: FAILURE },
  { name: 'answer', when: [CHAT, `USER: ${QUESTION}`], answer: ANSWER },
];

const conversation = (task) => [
  ['user', `${task}: ${'Contexto do trabalho a fazer na loja. '.repeat(20)}`],
  ['assistant', [{ type: 'text', text: `Feito: ${task}. ${'Rodei pnpm test e pnpm lint na suíte. '.repeat(20)}` }]],
  ['user', 'Obrigado, funcionou.'],
];

let k, browser, model, project;
const sessions = {};
const api = (method, path, body) => callOk(k.url, method, path, body);

before(async () => {
  const root = tempDir();
  model = scriptedModel(root, RULES);
  k = await startKelvra({ root, env: { PATH: `${FAKES}:${process.env.PATH}`, ...model.env } });
  // The project exists before its sessions are imported, so they belong to it.
  const loja = join(root, 'loja');
  const blog = join(root, 'blog');
  mkdirSync(loja, { recursive: true });
  mkdirSync(blog, { recursive: true });
  project = await api('POST', '/api/projects', { name: 'Loja', description: 'Loja on-line', dirs: [loja] });
  const now = Date.now();
  sessions.recent = writeClaudeSession(k.home, {
    dir: loja,
    title: `Rodar a suíte com a chave ${KEY}`,
    start: now - 2 * DAY,
    messages: conversation('rodar a suíte'),
  });
  sessions.old = writeClaudeSession(k.home, {
    dir: loja,
    title: 'Suíte antiga da loja',
    start: now - 60 * DAY,
    messages: conversation('suíte antiga'),
  });
  sessions.elsewhere = writeClaudeSession(k.home, {
    dir: blog,
    title: 'Suíte do blog',
    start: now - DAY,
    messages: conversation('suíte do blog'),
  });
  await api('POST', '/api/import');
  await waitForHistory(k.url, 3);
  await nameSessions(k.url);
  // The history's own ids of the imported sessions, by the CLI's.
  const { sessions: list } = await api('GET', '/api/history?limit=50');
  for (const [name, ref] of Object.entries(sessions)) sessions[name] = list.find((s) => s.external_ref === ref).id;
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

const threadIdOf = (page) => decodeURIComponent(new URL(page.url()).pathname.split('/')[2]);
const messageAt = (page, seq) => page.locator(`.chat-msg[data-seq="${seq}"]`);
const lastOf = (list) => list[list.length - 1];

let threadId;

test('chat: a new thread with its scope answers in Markdown, with its sources and proposals linked', async () => {
  const page = await openPage(browser, `${k.url}/chat`, { viewport: WIDE });
  await page.getByRole('heading', { level: 1, name: 'Chat' }).waitFor();
  await page.getByText('Nenhuma conversa ainda').waitFor();
  await waitForLive(page);

  // The scope: the project, one CLI, the last 30 days.
  await page.getByRole('main').getByRole('link', { name: 'Nova conversa' }).first().click();
  await page.waitForURL('**/chat/novo');
  await page.getByLabel('Projeto', { exact: true }).selectOption({ label: 'Loja' });
  await page.getByLabel('Claude Code').check();
  await page.getByLabel('Período', { exact: true }).selectOption({ label: 'Últimos 30 dias' });
  await page.getByTestId('new-scope').getByText('Projeto Loja · Claude Code · últimos 30 dias').waitFor();
  await shot(page, 'chat-new-wide');
  await page.getByRole('button', { name: 'Começar conversa' }).click();
  await page.waitForURL(/\/chat\/(?!novo)[^/]+$/);
  threadId = threadIdOf(page);
  const made = await api('GET', `/api/chat/threads/${threadId}`);
  assert.deepEqual(made.thread.scope_object, { project_id: project.id, cluster: '', window_days: 30, clis: ['claude-code'] });
  assert.equal(made.thread.provider, '', 'the default CLI answers');
  await page.getByText('Nenhuma mensagem ainda').waitFor();

  // A thread just begun waits for its first question; Enter sends it.
  const input = page.getByLabel('Mensagem', { exact: true });
  assert.equal(await input.evaluate((el) => el === document.activeElement), true, 'the text box has the focus');
  await input.fill(QUESTION);
  await input.press('Enter');
  const answer = messageAt(page, 2);
  await answer.and(page.locator('[data-status="ok"]')).waitFor();
  assert.equal((await messageAt(page, 1).locator('.chat-user-text').innerText()).trim(), QUESTION);
  assert.equal(await input.inputValue(), '');
  assert.ok(model.calls().some((c) => c.name === 'answer'));

  // Markdown as elements; no raw HTML, no script link, no candidate array.
  await answer.getByRole('heading', { name: 'Como rodar a suíte' }).waitFor();
  assert.equal(await answer.locator('.markdown strong').innerText(), 'pnpm test');
  assert.equal(await answer.locator('.markdown code').innerText(), 'pnpm lint');
  assert.equal(await answer.locator('.markdown ul > li').count(), 2);
  assert.equal(await answer.locator('img').count(), 0);
  assert.equal(await answer.locator('a[href^="javascript:"]').count(), 0);
  assert.doesNotMatch(await answer.innerText(), /"type"|add_memory/);

  const { thread, messages } = await api('GET', `/api/chat/threads/${threadId}`);
  assert.equal(thread.title, QUESTION, 'the first message names the thread');
  const stored = messages.find((m) => m.seq === 2);
  assert.equal(stored.status, 'ok');

  // The sources: only the session in the project, CLI and period, masked, linked to its transcript.
  const sources = JSON.parse(stored.sources);
  assert.deepEqual(sources.map((s) => s.session_id), [sessions.recent]);
  const sourceLinks = answer.getByRole('region', { name: 'Fontes da resposta' }).getByRole('link');
  assert.equal(await sourceLinks.count(), 1);
  assert.equal(await sourceLinks.getAttribute('href'), `/historico/${sessions.recent}`);
  const sourceText = await answer.locator(`[data-session="${sessions.recent}"]`).innerText();
  assert.ok(!sourceText.includes(KEY), `the key shows in the source: ${sourceText}`);
  assert.match(sourceText, /Rodar a suíte com a chave/);
  assert.match(sourceText, new RegExp(`Claude Code · relevância ${sources[0].score}`));

  // The proposals: pending in the queue, from the chat, each linked with its type and title.
  const ids = JSON.parse(stored.suggestions);
  assert.equal(ids.length, 2);
  const queued = answer.getByRole('region', { name: 'Propostas criadas por esta resposta' });
  for (const id of ids) {
    const s = await api('GET', `/api/suggestions/${id}`);
    assert.equal(s.origin, 'chat');
    assert.equal(s.status, 'pending');
    const row = queued.locator(`[data-suggestion="${id}"]`);
    await row.getByRole('link', { name: s.title }).waitFor();
    assert.equal(await row.getByRole('link').getAttribute('href'), `/sugestoes?id=${encodeURIComponent(id)}`);
    assert.match(await row.innerText(), /Pendente/);
  }
  assert.deepEqual(
    (await queued.locator('.badge').allInnerTexts()).sort(),
    ['Memória', 'Novo projeto'],
  );

  // The list has the thread, named and with its scope.
  const row = page.locator(`.chat-thread-row[data-thread="${threadId}"]`);
  await row.getByText(QUESTION).waitFor();
  await row.getByText('Projeto Loja · Claude Code · últimos 30 dias').waitFor();
  assert.equal(await row.getByRole('link').getAttribute('aria-current'), 'page');
  await shot(page, 'chat-thread-wide');

  // A proposal opens in the queue; Back returns to the thread.
  const firstTitle = (await api('GET', `/api/suggestions/${ids[0]}`)).title;
  await queued.getByRole('link', { name: firstTitle }).click();
  await page.waitForURL(/\/sugestoes\?id=/);
  await page.getByText(firstTitle).first().waitFor();
  await page.goBack();
  await page.waitForURL(`**/chat/${threadId}`);
  await messageAt(page, 2).getByRole('heading', { name: 'Como rodar a suíte' }).waitFor();

  // A source opens its transcript; Back returns.
  await messageAt(page, 2).getByRole('link', { name: /Rodar a suíte/ }).click();
  await page.waitForURL(`**/historico/${sessions.recent}`);
  await page.goBack();
  await page.waitForURL(`**/chat/${threadId}`);

  // A reload shows the same thread.
  await page.reload();
  await messageAt(page, 2).locator('.markdown strong').getByText('pnpm test').waitFor();
  await page.getByRole('heading', { level: 2, name: QUESTION }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('chat: a hanging answer shows "pensando…" with its time in two tabs, and Parar stops it', async () => {
  const t = await api('POST', '/api/chat/threads', { title: 'Conversa lenta' });
  // The second tab is open before the question is sent: it follows the events.
  const b = await openPage(browser, `${k.url}/chat/${t.id}`, { viewport: WIDE });
  await waitForLive(b);
  await b.getByText('Nenhuma mensagem ainda').waitFor();
  const a = await openPage(browser, `${k.url}/chat/${t.id}`, { viewport: WIDE });
  await waitForLive(a);
  await a.getByLabel('Mensagem', { exact: true }).fill(SLOW);
  await a.getByRole('button', { name: 'Enviar' }).click();
  await a.getByTestId('thinking').getByText(/pensando… \d+:\d\d/).waitFor();
  assert.equal(await a.getByLabel('Mensagem', { exact: true }).isDisabled(), true);

  for (const shown of ['live', 'reloaded']) {
    if (shown === 'reloaded') await b.reload();
    await messageAt(b, 1).getByText(SLOW).waitFor();
    // The time comes from the server's start of the answer, and goes on.
    await b.getByTestId('thinking').getByText(/pensando… (?!0:00)\d+:\d\d/).waitFor();
    assert.equal(await b.getByLabel('Mensagem', { exact: true }).isDisabled(), true, shown);
    await b.locator(`.chat-thread-row[data-thread="${t.id}"]`).getByTestId('thread-running').waitFor();
  }
  const running = await api('GET', `/api/chat/threads/${t.id}`);
  assert.equal(typeof running.thread.running_since, 'number');
  assert.equal(running.messages.length, 1, 'the question is stored while the model works');
  await shot(b, 'chat-thinking-wide');

  await b.getByRole('button', { name: 'Parar' }).click();
  for (const page of [a, b]) {
    const stopped = messageAt(page, 2).and(page.locator('[data-status="stopped"]'));
    await stopped.getByText('Resposta interrompida').waitFor();
    await page.getByTestId('thinking').waitFor({ state: 'detached' });
    assert.equal(await page.getByLabel('Mensagem', { exact: true }).isDisabled(), false);
  }
  await b.locator(`.chat-thread-row[data-thread="${t.id}"]`).getByTestId('thread-running').waitFor({ state: 'detached' });
  const after = await api('GET', `/api/chat/threads/${t.id}`);
  assert.equal(after.thread.running_since, null);
  assert.equal(lastOf(after.messages).status, 'stopped');
  assert.deepEqual(a.errors, []);
  assert.deepEqual(b.errors, []);
  await a.close();
  await b.close();
});

test('chat: a failing model and a refused message are told, the refused text kept to edit', async () => {
  const t = await api('POST', '/api/chat/threads', { title: 'Conversa com falha' });
  const page = await openPage(browser, `${k.url}/chat/${t.id}`, { viewport: WIDE });
  await waitForLive(page);
  const input = page.getByLabel('Mensagem', { exact: true });

  await input.fill(FAILING);
  await input.press('Enter');
  const failed = messageAt(page, 2).and(page.locator('[data-status="failed"]'));
  await failed.getByText('Falha ao gerar a resposta').waitFor();
  const stored = lastOf((await api('GET', `/api/chat/threads/${t.id}`)).messages);
  assert.equal(stored.status, 'failed');
  // The model was asked and failed; the message holds the failure as the server tells it.
  assert.ok(model.calls().some((c) => c.name === 'failing'));
  assert.notEqual(stored.content.trim(), '');
  assert.equal((await failed.locator('.chat-failed-text').innerText()).trim(), stored.content.trim());
  // The send's own error shows by the composer.
  await page.locator('.chat-composer').getByRole('alert').getByText(/falha ao gerar resposta/).waitFor();

  // A message too long for any prompt is refused and not stored; its text stays in the box.
  const long = `Pergunta enorme ${'palavra '.repeat(40_000)}`;
  await input.fill(long);
  await input.press('Enter');
  await page.locator('.chat-composer').getByRole('alert').getByText(/mensagem longa demais/).waitFor();
  assert.equal(await input.inputValue(), long.trim());
  assert.equal((await api('GET', `/api/chat/threads/${t.id}`)).messages.length, 2);

  // Shift+Enter breaks the line instead of sending.
  await input.fill('primeira linha');
  await input.press('Shift+Enter');
  await input.type('segunda linha');
  assert.equal(await input.inputValue(), 'primeira linha\nsegunda linha');
  assert.equal((await api('GET', `/api/chat/threads/${t.id}`)).messages.length, 2);
  await shot(page, 'chat-failed-wide');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('chat: an unknown thread says so', async () => {
  assert.equal((await call(k.url, 'GET', '/api/chat/threads/nao-existe')).status, 404);
  const page = await openPage(browser, `${k.url}/chat/nao-existe`, { viewport: WIDE });
  await page.getByText('Conversa não encontrada').waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('chat: on a phone the list and the thread are separate views that fit the screen', async () => {
  const page = await openPage(browser, `${k.url}/chat`, { viewport: PHONE });
  const list = page.getByRole('list', { name: 'Lista de conversas' });
  await list.waitFor();
  // Newest first: the last thread written to is on top.
  const threads = await api('GET', '/api/chat/threads');
  const want = [...threads].sort((x, y) => y.updated_at - x.updated_at).map((x) => x.id);
  assert.deepEqual(await list.locator('.chat-thread-row').evaluateAll((rows) => rows.map((r) => r.dataset.thread)), want);
  assert.equal(await page.locator('.chat-main').isVisible(), false);
  await fitsWidth(page, 'chat list');
  await shot(page, 'chat-list-phone');

  await list.locator(`.chat-thread-row[data-thread="${threadId}"]`).getByRole('link').click();
  await page.waitForURL(`**/chat/${threadId}`);
  await messageAt(page, 2).getByRole('heading', { name: 'Como rodar a suíte' }).waitFor();
  assert.equal(await list.isVisible(), false);
  await fitsWidth(page, 'chat thread');
  await shot(page, 'chat-thread-phone');

  await page.getByRole('link', { name: '← Todas as conversas' }).click();
  await page.waitForURL(/\/chat$/);
  await list.waitFor();
  await page.goBack();
  await page.waitForURL(`**/chat/${threadId}`);
  await messageAt(page, 2).waitFor();

  await page.goto(`${k.url}/chat/novo`);
  await page.getByRole('button', { name: 'Começar conversa' }).waitFor();
  await fitsWidth(page, 'new thread');
  await shot(page, 'chat-new-phone');
  assert.deepEqual(page.errors, []);
  await page.close();
});
