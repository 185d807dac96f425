// Tool calls in the transcript viewer, from a Claude Code session file with
// tool_use and tool_result blocks: each call is one line "<tool> · <what it
// did>" with its result folded under it, a failed one marked, "mostrar tudo"
// showing the whole input (with the note of what the server left out of a
// huge one), the keyboard, ?seq= at a result, and a phone screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { FAKES, startKelvra, tempDir, callOk } from './helpers.js';
import { launchBrowser } from './browser.js';
import { waitForHistory, writeClaudeSession } from './claude_sessions.js';
import { fitsWidth, openPage, shot } from './web_helpers.js';

const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1440, height: 900 };
const DIR = '/home/dev/loja';
// An input far above what the server keeps whole (16 KiB of head and of tail).
const HUGE = 'conteúdo gerado\n'.repeat(4000);

const MESSAGES = [
  ['user', 'Instale as dependências e rode os testes'],
  [
    'assistant',
    [
      { type: 'text', text: 'Vou instalar primeiro.' },
      { type: 'tool_use', id: 'toolu_install', name: 'Bash', input: { command: 'npm install', description: 'Instala as dependências do projeto' } },
    ],
  ],
  ['user', [{ type: 'tool_result', tool_use_id: 'toolu_install', content: 'added 120 packages in 3s' }]],
  ['assistant', [{ type: 'tool_use', id: 'toolu_test', name: 'Bash', input: { command: 'npm test', timeout: 120000 } }]],
  [
    'user',
    [{ type: 'tool_result', tool_use_id: 'toolu_test', is_error: true, content: [{ type: 'text', text: 'Error: 3 testes falharam em src/app.test.ts' }] }],
  ],
  ['assistant', [{ type: 'tool_use', id: 'toolu_read', name: 'Read', input: { file_path: `${DIR}/src/app.ts` } }]],
  ['user', [{ type: 'tool_result', tool_use_id: 'toolu_read', content: 'export const app = 1;' }]],
  ['assistant', [{ type: 'tool_use', id: 'toolu_write', name: 'Write', input: { file_path: `${DIR}/gerado.txt`, content: HUGE } }]],
  ['user', [{ type: 'tool_result', tool_use_id: 'toolu_write', content: 'File created successfully' }]],
  ['assistant', [{ type: 'text', text: 'Corrigi os testes.' }]],
];

let k, browser;
before(async () => {
  const root = tempDir();
  writeClaudeSession(join(root, 'home'), { dir: DIR, title: 'Dependências', start: Date.UTC(2025, 2, 3, 14), stepMs: 1000, messages: MESSAGES });
  k = await startKelvra({ root, env: { PATH: `${FAKES}:${process.env.PATH}` } });
  await waitForHistory(k.url, 1);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

const api = (method, path) => callOk(k.url, method, path);
const imported = async () => (await api('GET', '/api/history?limit=1')).sessions[0].id;
// The item of the call whose line reads `line`.
const callItem = (page, line) => page.locator('.tr-call', { has: page.locator('.tr-call-title', { hasText: line }) });

test('transcript: a tool call is one line with its result folded under it, a failure marked, the whole input on request', async () => {
  const session = await imported();
  const { events } = await api('GET', `/api/sessions/${session}/transcript?limit=200`);
  const calls = events.filter((e) => e.kind === 'tool_call');
  assert.deepEqual(calls.map((e) => e.tool), ['Bash', 'Bash', 'Read', 'Write'], 'the server keeps each call with its tool');

  const page = await openPage(browser, `${k.url}/historico/${session}`, { viewport: WIDE });
  await page.getByRole('heading', { level: 1, name: 'Dependências' }).waitFor();
  const lines = await page.locator('.tr-call-title').allInnerTexts();
  assert.deepEqual(lines, ['Bash · npm install', 'Bash · npm test', 'Read · src/app.ts', 'Write · gerado.txt']);
  // Each result is under its call, not an entry of its own.
  assert.equal(await page.locator('.tr-list > li').count(), events.length - calls.length);

  // Folded: only the line; opened, the result; the input's other fields only with "mostrar tudo".
  const install = callItem(page, 'Bash · npm install');
  assert.equal(await install.getByText('added 120 packages').count(), 0);
  assert.equal(await install.getByText('falhou').count(), 0);
  await install.locator('summary').click();
  const result = install.getByRole('region', { name: 'Resultado de Bash' });
  assert.match(await result.innerText(), /added 120 packages in 3s/);
  assert.equal(await install.getByText(/Instala as dependências do projeto/).count(), 0);
  const all = install.getByRole('button', { name: 'mostrar tudo' });
  assert.equal(await all.getAttribute('aria-expanded'), 'false');
  await all.click();
  const input = install.getByRole('region', { name: 'Entrada de Bash' });
  assert.match(await input.innerText(), /"description": "Instala as dependências do projeto"/);
  assert.match(await input.innerText(), /"command": "npm install"/);
  assert.equal(await install.getByRole('button', { name: 'mostrar menos' }).getAttribute('aria-expanded'), 'true');

  // The failed call says so on its line, before it is opened, and its result is the error.
  const failed = callItem(page, 'Bash · npm test');
  assert.ok(await failed.locator('summary').getByText('falhou').isVisible());
  const summaryName = await failed.locator('summary').evaluate((el) => el.textContent);
  assert.match(summaryName, /npm test.*falhou/);
  const bad = await failed.locator('.tr-failed-mark').evaluate((el) => getComputedStyle(el).color);
  const ok = await install.locator('.tr-call-summary').evaluate((el) => getComputedStyle(el).color);
  assert.notEqual(bad, ok, 'the failure is in another colour');
  // Opened from the keyboard.
  await failed.locator('summary').focus();
  await page.keyboard.press('Enter');
  const error = failed.getByRole('region', { name: 'Erro de Bash' });
  assert.match(await error.innerText(), /3 testes falharam/);

  // The huge input keeps its head and tail around the server's note.
  const write = callItem(page, 'Write · gerado.txt');
  await write.locator('summary').click();
  await write.getByRole('button', { name: 'mostrar tudo' }).click();
  const note = write.getByRole('region', { name: 'Entrada de Write' }).getByRole('note');
  assert.match(await note.innerText(), /^\[… [\d.]+ bytes omitidos …\]$/);
  await shot(page, 'transcript-tools-wide');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('transcript: ?seq= at a tool result opens its call with the result highlighted; a phone screen', async () => {
  const session = await imported();
  const { events } = await api('GET', `/api/sessions/${session}/transcript?limit=200`);
  const failedResult = events.find((e) => e.kind === 'tool_result' && e.is_error);
  assert.ok(failedResult, 'the server marks the failed result');
  const page = await openPage(browser, `${k.url}/historico/${session}?seq=${failedResult.seq}`, { viewport: PHONE, isMobile: true, hasTouch: true });
  const target = page.locator(`.tr-result[data-seq="${failedResult.seq}"]`);
  await target.waitFor();
  assert.match(await target.getAttribute('class'), /tr-hl/);
  assert.equal(await target.getAttribute('aria-current'), 'true');
  await page.waitForFunction((seq) => document.activeElement?.getAttribute('data-seq') === String(seq), failedResult.seq);
  assert.match(await target.innerText(), /3 testes falharam/);
  // Only that call opened.
  assert.equal(await page.locator('.tr-call details[open]').count(), 1);
  await fitsWidth(page, 'transcript with tools');
  await shot(page, 'transcript-tools-phone');
  assert.deepEqual(page.errors, []);
  await page.close();
});
