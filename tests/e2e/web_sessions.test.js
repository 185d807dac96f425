// Sessions through the browser app: launch from a project, the terminal
// (typing, resize, replay after reload, kill), the sessions list and the overview.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, FAKES, startKelvra, tempDir } from './helpers.js';
import { launchBrowser } from './browser.js';
import { openPage, shot } from './web_helpers.js';

// A claude stand-in that also reports its terminal size with each line, so
// a resize in the browser can be seen at the other end of the terminal;
// version and headless runs go to the shared fake.
const SIZED_CLAUDE = `#!/usr/bin/env bash
for a in "$@"; do case "$a" in --version|-p|--print) exec "${FAKES}/claude" "$@" ;; esac; done
echo "claude ready"
while IFS= read -r line; do echo "claude got: $line [$(stty size)]"; done
`;

let k, browser, project;
before(async () => {
  const bin = tempDir('kelvra-bin-');
  writeFileSync(join(bin, 'claude'), SIZED_CLAUDE);
  chmodSync(join(bin, 'claude'), 0o755);
  k = await startKelvra({
    env: {
      PATH: `${bin}:${FAKES}:${process.env.PATH}`,
      // The handoff summary, written by a headless run that takes a moment.
      FAKE_ANSWER: '## Estado atual\n\nLogin **pronto**.\n\n## Próxima ação\n\n- testes',
      FAKE_SLEEP: '1',
    },
  });
  mkdirSync(join(k.home, 'code/app'), { recursive: true });
  ({ json: project } = await call(k.url, 'POST', '/api/projects', {
    body: { name: 'Aplicativo', description: 'app', dirs: [join(k.home, 'code/app')] },
  }));
  await call(k.url, 'PUT', `/api/projects/${project.id}/memory`, { body: { content: 'Use pnpm.', note: '' } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

// The visible text of the xterm screen.
const screenText = (page) => page.locator('.xterm-rows').innerText();
async function waitForScreen(page, re) {
  await page.waitForFunction(
    ([src, flags]) => new RegExp(src, flags).test(document.querySelector('.xterm-rows')?.innerText ?? ''),
    [re.source, re.flags],
  );
}

test('terminal: launch from a project, type, resize, reload for the replay, kill', async () => {
  const page = await openPage(browser, `${k.url}/projetos/${project.id}`);
  await page.getByRole('button', { name: 'Nova sessão' }).click();
  const dialog = page.getByRole('dialog', { name: 'Nova sessão em Aplicativo' });
  const claude = dialog.getByRole('radio', { name: /Claude Code/ });
  await claude.waitFor();
  assert.equal(await claude.isDisabled(), false);
  assert.equal(await claude.isChecked(), true);
  await dialog.getByText('v2.1.347').waitFor();
  await shot(page, 'session-new-dialog');
  await dialog.getByRole('button', { name: 'Iniciar sessão' }).click();

  await page.waitForURL(/\/sessoes\/[0-9a-f-]{36}$/);
  const id = new URL(page.url()).pathname.split('/')[2];
  await page.getByRole('heading', { level: 1, name: 'Claude Code · Aplicativo' }).waitFor();
  await waitForScreen(page, /claude ready/);
  await page.getByTestId('terminal').click();
  await page.keyboard.type('ola mundo');
  await page.keyboard.press('Enter');
  await waitForScreen(page, /claude got: ola mundo \[\d+ \d+\]/);
  const first = /claude got: ola mundo \[(\d+) (\d+)\]/.exec(await screenText(page));

  // A narrower window gives a terminal with fewer columns at the other end.
  await page.setViewportSize({ width: 900, height: 700 });
  await page.waitForTimeout(300);
  await page.keyboard.type('depois');
  await page.keyboard.press('Enter');
  await waitForScreen(page, /claude got: depois \[\d+ \d+\]/);
  const second = /claude got: depois \[(\d+) (\d+)\]/.exec(await screenText(page));
  assert.ok(Number(second[2]) < Number(first[2]), `columns shrink: ${first[0]} then ${second[0]}`);
  assert.ok(Number(second[1]) < Number(first[1]), `rows shrink: ${first[0]} then ${second[0]}`);
  await page.setViewportSize({ width: 1366, height: 860 });
  await shot(page, 'session-terminal');

  // A reload opens a new connection; the server replays the recent output.
  await page.reload();
  await waitForScreen(page, /claude got: depois/);
  const replayed = await screenText(page);
  assert.match(replayed, /claude ready/);
  assert.match(replayed, /claude got: ola mundo/);
  assert.equal(replayed.match(/claude got: depois/g).length, 1, 'the replay is written once');

  // Kill: confirm, then the session ends and the page says so.
  await page.getByRole('button', { name: 'Encerrar' }).click();
  await page.getByRole('button', { name: 'Encerrar agora' }).click();
  await page.getByText('Sessão encerrada: o terminal não recebe mais entrada.').waitFor();
  await page.locator('.term-bar').getByText('Encerrada').waitFor();
  const { json: sessions } = await call(k.url, 'GET', '/api/sessions');
  const s = sessions.find((x) => x.id === id);
  assert.equal(s.status, 'ended');
  assert.ok(s.ended_at > 0);
  // A project with one directory runs its agent right there.
  await page.getByRole('region', { name: 'Detalhes da sessão' }).getByText(join(k.home, 'code/app'), { exact: true }).waitFor();
  await shot(page, 'session-ended');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('sessions: list with filters, a free session over two directories, classify and promote', async () => {
  mkdirSync(join(k.home, 'scratch/um'), { recursive: true });
  mkdirSync(join(k.home, 'scratch/dois'), { recursive: true });
  const page = await openPage(browser, `${k.url}/sessoes`);
  await page.getByRole('button', { name: 'Nova sessão livre' }).click();
  const dialog = page.getByRole('dialog', { name: 'Nova sessão livre' });
  await dialog.getByRole('radio', { name: /Codex/ }).check();
  await dialog.getByRole('button', { name: 'Abrir scratch' }).click();
  await dialog.getByRole('button', { name: 'Adicionar um' }).click();
  await dialog.getByRole('button', { name: 'Adicionar dois' }).click();
  await dialog.getByRole('button', { name: 'Iniciar sessão' }).click();
  await page.waitForURL(/\/sessoes\/[0-9a-f-]{36}$/);
  const freeId = new URL(page.url()).pathname.split('/')[2];
  await page.getByRole('heading', { level: 1, name: 'Codex · sessão livre' }).waitFor();
  await waitForScreen(page, /codex ready/);

  await page.getByRole('link', { name: 'Voltar às sessões' }).click();
  const rows = page.locator('table.sessions-table tbody tr');
  await rows.first().waitFor();
  assert.equal(await rows.count(), 2);
  const freeRow = page.locator(`tr[data-session="${freeId}"]`);
  await freeRow.getByText('Em execução').waitFor();
  await freeRow.getByText('Sem projeto').waitFor();

  await page.getByLabel('Status').selectOption('ended');
  assert.equal(await rows.count(), 1);
  await page.getByLabel('Status').selectOption('');
  await page.getByLabel('Projeto').selectOption({ label: 'Sem projeto' });
  assert.equal(await rows.count(), 1);
  assert.equal(await rows.first().getAttribute('data-session'), freeId);
  await page.getByLabel('Projeto').selectOption('');
  await shot(page, 'sessions-list');

  // Classify the free session into the project; the list updates from the event.
  await freeRow.getByRole('button', { name: 'Classificar' }).click();
  const cl = page.getByRole('dialog', { name: 'Classificar sessão' });
  await cl.getByLabel('Projeto').selectOption({ label: 'Aplicativo' });
  await cl.getByRole('button', { name: 'Classificar' }).click();
  await freeRow.getByRole('link', { name: 'Aplicativo' }).waitFor();
  let { json: all } = await call(k.url, 'GET', '/api/sessions');
  assert.equal(all.find((x) => x.id === freeId).project_id, project.id);

  // A second free session promoted to a new project.
  const { json: other } = await call(k.url, 'POST', '/api/sessions', { body: { adapter: 'gemini', skill: '', dirs: [] } });
  const otherRow = page.locator(`tr[data-session="${other.id}"]`);
  await otherRow.waitFor();
  await otherRow.getByRole('button', { name: 'Promover a projeto' }).click();
  const pr = page.getByRole('dialog', { name: 'Promover a projeto' });
  await pr.getByLabel('Nome do projeto').fill('Experimento');
  await pr.getByRole('button', { name: 'Criar projeto' }).click();
  await page.getByRole('heading', { level: 1, name: 'Experimento' }).waitFor();
  ({ json: all } = await call(k.url, 'GET', '/api/sessions'));
  const promoted = all.find((x) => x.id === other.id);
  assert.ok(promoted.project_id);
  assert.equal(new URL(page.url()).pathname, `/projetos/${promoted.project_id}`);
  assert.deepEqual(page.errors, []);

  for (const s of [freeId, other.id]) await call(k.url, 'POST', `/api/sessions/${s}/kill`);
  await page.close();
});

test('overview: running sessions appear and leave live, with installed CLIs', async () => {
  const page = await openPage(browser, `${k.url}/`);
  const running = page.getByRole('region', { name: 'Sessões em execução' });
  await running.getByText('Nenhuma sessão rodando agora').waitFor();
  const adapters = page.getByRole('region', { name: 'CLIs de agentes nesta máquina' });
  await adapters.getByText('Claude Code').waitFor();
  await adapters.getByText('v2.1.347').waitFor();

  const { json: s } = await call(k.url, 'POST', `/api/projects/${project.id}/sessions`, { body: { adapter: 'claude-code', skill: '' } });
  await running.getByRole('link', { name: 'Claude Code' }).waitFor();
  await running.getByText('Aplicativo').waitFor();
  await page.getByRole('region', { name: 'Projetos recentes' }).getByRole('link', { name: 'Aplicativo' }).waitFor();
  await shot(page, 'overview');
  await call(k.url, 'POST', `/api/sessions/${s.id}/kill`);
  await running.getByText('Nenhuma sessão rodando agora').waitFor();
  // The ended session is announced.
  await page.getByRole('region', { name: 'Avisos' }).getByText('Sessão encerrada').first().waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('handoff: progress while the summary is written, review, then the new session opens', async () => {
  const { json: old } = await call(k.url, 'POST', `/api/projects/${project.id}/sessions`, {
    body: { adapter: 'claude-code', skill: '' },
  });
  const page = await openPage(browser, `${k.url}/sessoes/${old.id}`);
  await waitForScreen(page, /claude ready/);
  await page.getByRole('button', { name: 'Handoff' }).click();
  const dialog = page.getByRole('dialog', { name: 'Handoff para uma nova sessão' });
  await dialog.getByRole('button', { name: 'Gerar resumo' }).click();
  await dialog.getByText('Gerando o resumo de handoff…').waitFor();
  await shot(page, 'session-handoff-progress');
  // The summary is shown for review before anything starts.
  const summary = dialog.getByLabel('Resumo para a nova sessão');
  await summary.waitFor();
  assert.match(await summary.inputValue(), /## Estado atual/);
  assert.equal((await call(k.url, 'GET', `/api/sessions/${old.id}`)).json.status, 'active');
  await dialog.getByRole('button', { name: 'Iniciar nova sessão' }).click();
  await page.waitForURL((u) => /\/sessoes\/[0-9a-f-]{36}$/.test(u.pathname) && !u.pathname.endsWith(old.id));
  const newId = new URL(page.url()).pathname.split('/')[2];
  await waitForScreen(page, /claude ready/);
  await page.locator('.term-bar').getByText('Em execução').waitFor();

  const { json: sessions } = await call(k.url, 'GET', '/api/sessions');
  const fresh = sessions.find((x) => x.id === newId);
  assert.equal(fresh.continues, old.id);
  assert.equal(sessions.find((x) => x.id === old.id).status, 'archived');

  // The old session shows its summary and where the work went on.
  await page.goto(`${k.url}/sessoes/${old.id}`);
  await page.locator('.term-bar').getByText('Arquivada').waitFor();
  await page.getByRole('heading', { name: 'Resumo de handoff' }).waitFor();
  await page.getByRole('heading', { name: 'Estado atual' }).waitFor();
  await page.getByRole('link', { name: `sessão ${newId.slice(0, 8)}` }).waitFor();
  await shot(page, 'session-archived');
  assert.deepEqual(page.errors, []);
  for (const id of [old.id, newId]) await call(k.url, 'POST', `/api/sessions/${id}/kill`);
  await page.close();
});

test('launch failure: the ended session says why, in the list and on its page', async () => {
  const gone = join(k.home, 'code/apagado');
  mkdirSync(gone, { recursive: true });
  const { json: p } = await call(k.url, 'POST', '/api/projects', { body: { name: 'Pasta apagada', description: '', dirs: [gone] } });
  rmSync(gone, { recursive: true });

  const page = await openPage(browser, `${k.url}/projetos/${p.id}`);
  await page.getByRole('button', { name: 'Nova sessão' }).click();
  const dialog = page.getByRole('dialog', { name: 'Nova sessão em Pasta apagada' });
  await dialog.getByRole('radio', { name: /Claude Code/ }).waitFor();
  await dialog.getByRole('button', { name: 'Iniciar sessão' }).click();
  await dialog.getByRole('alert').waitFor();
  const { json: sessions } = await call(k.url, 'GET', `/api/sessions?project_id=${p.id}`);
  assert.equal(sessions.length, 1);
  const [failed] = sessions;
  assert.equal(failed.status, 'ended');
  assert.ok(failed.launch_error, 'the reason is kept');
  assert.equal(await dialog.getByRole('alert').innerText(), failed.launch_error);
  await dialog.getByRole('button', { name: 'Cancelar' }).click();

  await page.getByRole('tab', { name: 'Sessões' }).click();
  const row = page.locator(`tr[data-session="${failed.id}"]`);
  await row.getByText('Falhou').waitFor();
  await row.getByText(`Falha ao iniciar: ${failed.launch_error}`, { exact: true }).waitFor();
  await shot(page, 'sessions-launch-failed');

  await row.getByRole('link').first().click();
  await page.waitForURL(`**/sessoes/${failed.id}`);
  const banner = page.getByRole('alert').filter({ hasText: 'Falha ao iniciar:' });
  await banner.getByText(failed.launch_error, { exact: true }).waitFor();
  await page.locator('.term-bar').getByText('Falhou').waitFor();
  assert.equal(await page.getByTestId('terminal').count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Encerrar' }).count(), 0);
  await shot(page, 'session-launch-failed');
  assert.deepEqual(page.errors, []);
  await page.close();
});
