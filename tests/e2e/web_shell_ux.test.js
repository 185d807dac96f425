// The application shell as a person uses it: the first-start checklist, the
// menu without the pages still to come, the header's server state, keyboard
// shortcuts, unsaved memory edits, deletes with confirmation, the model and
// CLI choice of a new session, empty states and the project tab bar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { call, FAKES, startKelvra, tempDir } from './helpers.js';
import { launchBrowser } from './browser.js';
import { forgetLaunch, launchedArgs, waitFor } from './fake_cli.js';
import { openPage, shot, waitForLive } from './web_helpers.js';

const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };
const DESKTOP = { viewport: { width: 1440, height: 900 } };
const UNSAVED = 'Há alterações não salvas na memória. Sair sem salvar?';

let k, browser, record;
before(async () => {
  record = tempDir('kelvra-record-');
  k = await startKelvra({
    env: {
      PATH: `${FAKES}:${process.env.PATH}`,
      FAKE_RECORD: record,
      // What the fake CLIs print when asked for their models (opencode reads one per line).
      FAKE_MODELS: 'stub/modelo-x\nstub/modelo-y\n',
    },
  });
  browser = await launchBrowser();
});
after(async () => {
  if (k) for (const s of (await call(k.url, 'GET', '/api/sessions/active')).json ?? [])
    await call(k.url, 'POST', `/api/sessions/${s.id}/kill`);
  await browser?.close();
  await k?.stop();
});

const nav = (page) => page.locator('nav[aria-label="Navegação principal"]');

const newProject = async (name, dirs = []) =>
  (await call(k.url, 'POST', '/api/projects', { body: { name, description: '', dirs } })).json;

async function killAll(server) {
  for (const s of (await call(server.url, 'GET', '/api/sessions/active')).json) await call(server.url, 'POST', `/api/sessions/${s.id}/kill`);
  await waitForAsync(async () => (await call(server.url, 'GET', '/api/sessions/active')).json.length === 0, 'sessions ended');
}

async function waitForAsync(pred, what, ms = 10000) {
  const t0 = Date.now();
  while (!(await pred())) {
    if (Date.now() - t0 > ms) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Every empty state on the page reads as sentences: no line that is a lone
// punctuation mark (a link's closing period pushed onto its own line) and no
// doubled period.
async function assertEmptyStatesRead(page, where) {
  const empties = page.locator('.empty');
  await empties.first().waitFor();
  for (const text of await empties.allInnerTexts()) {
    for (const line of text.split('\n'))
      assert.doesNotMatch(line, /^\s*[.,;:]\s*$/, `${where}: lone punctuation in “${text}”`);
    assert.doesNotMatch(text, /(^|[^.])\.\.(?!\.)/, `${where}: double period in “${text}”`);
    assert.doesNotMatch(text, /\s\./, `${where}: space before a period in “${text}”`);
  }
}

test('first start: the checklist, the menu without unfinished pages, empty states as sentences', async () => {
  const page = await openPage(browser, k.url + '/', DESKTOP);
  const steps = page.getByRole('region', { name: 'Primeiros passos' });
  await steps.waitFor();
  await steps.getByText('Crie um projeto (a fazer)').waitFor();
  await steps.getByText('Inicie uma sessão (a fazer)').waitFor();
  assert.deepEqual(await steps.locator('.step-lines li').allInnerTexts(), [
    'ler a memória e as skills do projeto;',
    'relatar o que aprendeu, para virar memória e skills;',
    'pedir segredos, que você aprova aqui.',
  ]);
  await shot(page, 'ux-first-steps');

  // The menu lists every page.
  assert.deepEqual((await nav(page).getByRole('link').allInnerTexts()).map((s) => s.trim()), [
    'Visão geral',
    'Projetos',
    'Sessões',
    'Histórico',
    'Busca',
    'Sugestões',
    'Aprendizado',
    'Segredos',
    'Pipelines',
    'Retrospectiva',
    'Chat',
    'Configurações',
  ]);
  await page.locator('.stat', { hasText: 'Sugestões pendentes' }).getByText('0', { exact: true }).waitFor();
  await assertEmptyStatesRead(page, 'overview');
  await page.goto(k.url + '/sugestoes');
  await page.getByText('Nenhuma sugestão pendente').waitFor();
  await assertEmptyStatesRead(page, 'suggestions');
  await page.goto(k.url + '/projetos');
  await assertEmptyStatesRead(page, 'projects');

  // The checklist's link opens the new-project dialog; once a project exists its step is done.
  await page.goto(k.url + '/');
  await steps.getByRole('link', { name: 'Criar projeto' }).click();
  const dialog = page.getByRole('dialog', { name: 'Novo projeto' });
  await dialog.getByLabel('Nome').fill('Primeiro');
  await dialog.getByRole('button', { name: 'Criar projeto' }).click();
  await page.getByRole('heading', { level: 1, name: 'Primeiro' }).waitFor();
  const projectUrl = page.url();
  await assertEmptyStatesRead(page, 'project memory');
  await page.getByRole('tab', { name: 'Skills' }).click();
  await page.getByText('Nenhuma skill neste projeto').waitFor();
  await assertEmptyStatesRead(page, 'project skills');

  await nav(page).getByRole('link', { name: 'Visão geral' }).click();
  await steps.getByText('Crie um projeto (feito)').waitFor();
  await steps.getByText('Inicie uma sessão (a fazer)').waitFor();
  assert.equal(await steps.getByRole('link', { name: 'Criar projeto' }).count(), 0);
  await shot(page, 'ux-first-steps-project');

  // A session launched (here through the API) completes it: the checklist goes, live.
  await waitForLive(page);
  const id = new URL(projectUrl).pathname.split('/')[2];
  const launched = await call(k.url, 'POST', `/api/projects/${id}/sessions`, { body: { adapter: 'claude-code', skill: '' } });
  assert.equal(launched.status, 201, launched.text);
  await steps.waitFor({ state: 'detached' });
  await killAll(k);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('server state: the header says when the server goes away and when it is back', async () => {
  const own = await startKelvra();
  let again;
  try {
    const page = await openPage(browser, own.url + '/', DESKTOP);
    const health = page.getByTestId('health');
    await health.getByText('Servidor ativo').waitFor();
    await waitForLive(page);

    await own.stop({ keep: true });
    await health.getByText('Servidor desconectado').waitFor();
    await shot(page, 'ux-server-down');

    // The same server again, on the same address and data: the stream reconnects.
    again = await startKelvra({ addr: `127.0.0.1:${own.port}`, root: own.root });
    await health.getByText('Servidor ativo').waitFor({ timeout: 40000 });
    assert.equal(await page.evaluate(() => window.__kelvraLiveOpens), 2);
    await page.close();
  } finally {
    await again?.stop();
    await own.stop();
  }
});

test('shortcuts: help, go to projects and sessions, focus the filter; never while typing', async () => {
  await newProject('Loja virtual');
  await newProject('Memória do site');
  const page = await openPage(browser, k.url + '/', DESKTOP);
  await page.getByRole('heading', { level: 1, name: 'Visão geral' }).waitFor();

  // "?" lists every shortcut; Escape closes the list.
  await page.keyboard.press('?');
  const help = page.getByRole('dialog', { name: 'Atalhos de teclado' });
  await help.waitFor();
  const listed = (await help.innerText()).replace(/\s+/g, ' ');
  for (const s of ['Ctrl+K ou ⌘+K', 'campo de filtro da página', 'g depois p', 'g depois s', 'Ctrl+Shift+E', 'Ctrl+S', 'Esc'])
    assert.ok(listed.includes(s), `help lists ${s}: ${listed}`);
  await shot(page, 'ux-shortcuts-help');
  await page.keyboard.press('Escape');
  await help.waitFor({ state: 'detached' });

  // "g" then "p": the projects; "/" focuses their name filter.
  await page.keyboard.press('g');
  await page.keyboard.press('p');
  await page.waitForURL('**/projetos');
  const cards = page.getByRole('list', { name: 'Projetos' }).getByRole('listitem');
  await cards.first().waitFor();
  await page.keyboard.press('/');
  const filter = page.getByLabel('Nome', { exact: true });
  assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-filter-input')), true);
  // Typed into the field, keys are text: no navigation, no help.
  await page.keyboard.type('gs?');
  assert.equal(await filter.inputValue(), 'gs?');
  assert.equal(new URL(page.url()).pathname, '/projetos');
  assert.equal(await help.count(), 0);
  await filter.fill('');
  await page.keyboard.type('memoria');
  assert.deepEqual(await cards.getByRole('heading').allInnerTexts(), ['Memória do site']);
  await filter.fill('nada assim');
  await page.getByText('Nenhum projeto com “nada assim” no nome').waitFor();
  await page.getByRole('button', { name: 'Limpar filtro' }).click();
  assert.equal(await cards.count(), 3);

  // Ctrl+K from anywhere on the page goes to the header's search of everything instead.
  await page.getByRole('heading', { level: 1, name: 'Projetos' }).click();
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'main');
  await page.keyboard.press('Control+k');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'header-search');

  // "g" then "s": the sessions.
  await page.getByRole('heading', { level: 1, name: 'Projetos' }).click();
  await page.keyboard.press('g');
  await page.keyboard.press('s');
  await page.waitForURL('**/sessoes');
  await page.getByRole('heading', { level: 1, name: 'Sessões' }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('memory: leaving with unsaved edits asks first, Ctrl+S saves', async () => {
  const p = await newProject('Rascunho');
  const page = await openPage(browser, `${k.url}/projetos`, DESKTOP);
  await page.getByRole('link', { name: 'Rascunho' }).click();
  const editor = page.getByLabel('Conteúdo da memória (Markdown)');
  await page.getByText('Nenhuma versão').waitFor();
  const questions = [];
  let answer = false;
  page.on('dialog', (d) => {
    questions.push([d.type(), d.message()]);
    if (d.type() === 'beforeunload') return; // answered where it is expected
    if (answer) d.accept();
    else d.dismiss();
  });

  await editor.click();
  await page.keyboard.type('# Regras\n\nusar pnpm?');
  // Shortcuts stay out of the editor.
  assert.equal(await page.getByRole('dialog').count(), 0);

  // Refused: the link, the tab, the shortcut and Back leave the page where it is.
  await nav(page).getByRole('link', { name: 'Projetos' }).click();
  await page.getByRole('tab', { name: 'Skills' }).click();
  await page.getByRole('heading', { level: 1, name: 'Rascunho' }).click();
  await page.keyboard.press('g');
  await page.keyboard.press('s');
  await page.goBack();
  await waitFor(() => questions.length === 4, 'the question on Back');
  assert.deepEqual(questions, Array(4).fill(['confirm', UNSAVED]));
  // The refusal puts the page's address back once the question is answered.
  await page.waitForURL((u) => u.pathname === `/projetos/${p.id}`, { timeout: 5000 });
  assert.equal(await editor.inputValue(), '# Regras\n\nusar pnpm?');

  // Ctrl+S saves the draft, and the browser's own save never starts.
  await page.evaluate(() =>
    window.addEventListener('keydown', (e) => {
      if (e.key === 's' && e.ctrlKey) window.__saveKeyPrevented = e.defaultPrevented;
    }),
  );
  await editor.click();
  await page.keyboard.press('Control+s');
  await page.getByText(/^Versão \d+ salva$/).waitFor();
  assert.equal(await page.evaluate(() => window.__saveKeyPrevented), true);
  const { json: saved } = await call(k.url, 'GET', `/api/projects/${p.id}/memory`);
  assert.equal(saved.content, '# Regras\n\nusar pnpm?');

  // Saved: leaving asks nothing.
  questions.length = 0;
  await page.getByRole('tab', { name: 'Skills' }).click();
  await page.getByText('Nenhuma skill neste projeto').waitFor();
  await page.getByRole('tab', { name: 'Memória' }).click();
  await editor.waitFor();
  assert.deepEqual(questions, []);

  // Edited again and confirmed: the user leaves and the edit is dropped.
  await editor.click();
  await page.keyboard.type('\nmais');
  answer = true;
  await nav(page).getByRole('link', { name: 'Projetos' }).click();
  await page.waitForURL('**/projetos');
  assert.deepEqual(questions, [['confirm', UNSAVED]]);
  const { json: kept } = await call(k.url, 'GET', `/api/projects/${p.id}/memory`);
  assert.equal(kept.content, '# Regras\n\nusar pnpm?');

  // Reloading (or closing) the tab with unsaved edits gets the browser's prompt; staying keeps the edits.
  await page.goBack();
  await editor.waitFor();
  await editor.click();
  await page.keyboard.type('\nde novo');
  questions.length = 0;
  const prompted = new Promise((resolve) => page.once('dialog', (d) => resolve(d)));
  // A reload the page does not finish while the prompt is up.
  page.evaluate(() => location.reload()).catch(() => {});
  const prompt = await prompted;
  assert.equal(prompt.type(), 'beforeunload');
  await prompt.dismiss();
  assert.equal(await editor.inputValue(), '# Regras\n\nusar pnpm?\nde novo');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('delete a project: the dialog says what goes, a refusal is shown, other tabs follow', async () => {
  const dir = join(k.home, 'code/para-excluir');
  mkdirSync(dir, { recursive: true });
  const p = await newProject('Para excluir', [dir]);
  await call(k.url, 'PUT', `/api/projects/${p.id}/memory`, { body: { content: '# m', note: '' } });
  await call(k.url, 'POST', `/api/projects/${p.id}/skills`, { body: { name: 'Uma skill', content: '1.' } });
  const { json: running } = await call(k.url, 'POST', `/api/projects/${p.id}/sessions`, { body: { adapter: 'codex', skill: '' } });

  // Other tabs: the list, and the project itself.
  const list = await openPage(browser, `${k.url}/projetos`, DESKTOP);
  const card = list.getByRole('list', { name: 'Projetos' }).getByRole('listitem').filter({ hasText: 'Para excluir' });
  await card.waitFor();
  await waitForLive(list);
  const shown = await openPage(browser, `${k.url}/projetos/${p.id}/skills`, DESKTOP);
  await shown.getByText('Uma skill').waitFor();
  await waitForLive(shown);

  const page = await openPage(browser, `${k.url}/projetos/${p.id}`, DESKTOP);
  await page.getByRole('button', { name: 'Excluir projeto' }).click();
  const dialog = page.getByRole('dialog', { name: 'Excluir projeto' });
  await dialog.waitFor();
  const text = (await dialog.innerText()).replace(/\s+/g, ' ');
  for (const s of [
    'Excluir o projeto Para excluir?',
    'versões da memória',
    'skills',
    'espaço de trabalho de links',
    'Sua pasta ligada ao projeto não é tocada',
    'As sessões do projeto continuam na lista, sem projeto.',
  ])
    assert.ok(text.includes(s), `the dialog says “${s}”: ${text}`);
  // The safe choice has the focus.
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancelar');
  await shot(page, 'ux-delete-project');

  // While its session runs the server refuses, and says why.
  await dialog.getByRole('button', { name: 'Excluir projeto' }).click();
  await dialog.getByRole('alert').getByText('o projeto tem sessões em execução').waitFor();
  assert.equal((await call(k.url, 'GET', `/api/projects/${p.id}`)).status, 200);

  await killAll(k);
  await dialog.getByRole('button', { name: 'Excluir projeto' }).click();
  await page.waitForURL('**/projetos');
  await page.getByRole('heading', { level: 1, name: 'Projetos' }).waitFor();
  assert.equal(await page.getByRole('link', { name: 'Para excluir' }).count(), 0);
  assert.equal((await call(k.url, 'GET', `/api/projects/${p.id}`)).status, 404);
  assert.ok(existsSync(dir), "the user's folder stays");
  assert.equal((await call(k.url, 'GET', `/api/sessions/${running.id}`)).json.project_id, '');

  // The other tabs followed.
  await card.waitFor({ state: 'detached' });
  await shown.getByText('Este projeto foi excluído').waitFor();
  assert.equal(await shown.getByRole('tab').count(), 0);
  await shown.getByRole('link', { name: 'Ver projetos' }).click();
  await shown.getByRole('heading', { level: 1, name: 'Projetos' }).waitFor();
  assert.deepEqual([...page.errors, ...list.errors, ...shown.errors], []);
  for (const pg of [page, list, shown]) await pg.close();
});

test('delete a skill: confirmed in one tab, gone in the other', async () => {
  const p = await newProject('Skills para excluir');
  for (const name of ['Revisar PR', 'Publicar']) await call(k.url, 'POST', `/api/projects/${p.id}/skills`, { body: { name, content: '1.' } });
  const open = async () => {
    const pg = await openPage(browser, `${k.url}/projetos/${p.id}/skills`, DESKTOP);
    await pg.getByRole('list', { name: 'Skills do projeto' }).getByRole('listitem').nth(1).waitFor();
    return pg;
  };
  const other = await open();
  await waitForLive(other);
  const page = await open();
  const names = (pg) => pg.getByRole('list', { name: 'Skills do projeto' }).getByRole('heading').allInnerTexts();

  // Cancel keeps it.
  await page.getByRole('button', { name: 'Excluir Revisar PR' }).click();
  const dialog = page.getByRole('dialog', { name: 'Excluir skill' });
  await dialog.getByText('Excluir a skill Revisar PR?').waitFor();
  await dialog.getByRole('button', { name: 'Cancelar' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal((await call(k.url, 'GET', `/api/skills?project_id=${p.id}`)).json.length, 2);

  await page.getByRole('button', { name: 'Excluir Revisar PR' }).click();
  await dialog.getByRole('button', { name: 'Excluir skill' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await names(page), ['Publicar']);
  await other.getByRole('button', { name: 'Excluir Revisar PR' }).waitFor({ state: 'detached' });
  assert.deepEqual(await names(other), ['Publicar']);
  const { json: left } = await call(k.url, 'GET', `/api/skills?project_id=${p.id}`);
  assert.deepEqual(left.map((s) => s.name), ['Publicar']);
  assert.deepEqual([...page.errors, ...other.errors], []);
  await page.close();
  await other.close();
});

// The arguments a fake other than claude was last started with interactively.
async function launchedArgsOf(prog) {
  const file = join(record, `${prog}.args`);
  return waitFor(() => {
    if (!existsSync(file) || !existsSync(join(record, `${prog}.cwd`))) return null;
    const text = readFileSync(file, 'utf8');
    const args = text.endsWith('\0') ? text.split('\0').slice(0, -1) : null;
    // Model listing and version runs record too; an interactive launch has none of their words.
    return args && !['models', '--version', 'run'].includes(args[0]) ? args : null;
  }, `${prog} started`);
}

test('new session: the model comes from the CLI, its default first, and reaches the launch', async () => {
  const dir = join(k.home, 'code/modelos');
  mkdirSync(dir, { recursive: true });
  const p = await newProject('Modelos', [dir]);
  const cases = [
    // [CLI radio, its line, model to choose, the options offered, how to read the launch]
    [/opencode/, 'opencode · v1.19.5', 'stub/modelo-y', ['Padrão da CLI', 'stub/modelo-x', 'stub/modelo-y'], () => launchedArgsOf('opencode')],
    [/Claude Code/, 'claude-code · v2.1.347', '', null, () => launchedArgs(record)],
  ];
  for (const [cli, line, model, offered, launched] of cases) {
    forgetLaunch(record);
    for (const f of ['opencode.args', 'opencode.cwd']) rmSync(join(record, f), { force: true });
    const page = await openPage(browser, `${k.url}/projetos/${p.id}`, DESKTOP);
    await page.getByRole('button', { name: 'Nova sessão' }).click();
    const dialog = page.getByRole('dialog', { name: 'Nova sessão em Modelos' });
    const radio = dialog.getByRole('radio', { name: cli });
    await radio.check();
    await dialog.getByText(line).waitFor();
    const select = dialog.getByLabel('Modelo');
    await waitForEnabled(select);
    const options = await select.locator('option').allInnerTexts();
    assert.equal(options[0], 'Padrão da CLI');
    if (offered) assert.deepEqual(options, offered);
    assert.equal(await select.inputValue(), '');
    if (model) await select.selectOption(model);
    await shot(page, `ux-new-session-${model ? 'model' : 'default'}`);
    await dialog.getByRole('button', { name: 'Iniciar sessão' }).click();
    await page.waitForURL(/\/sessoes\/[0-9a-f-]{36}$/);
    const args = await launched();
    if (model) {
      const i = args.findIndex((a) => a === '--model' || a === '-m');
      assert.ok(i >= 0 && args[i + 1] === model, `model in ${JSON.stringify(args)}`);
    } else {
      assert.ok(!args.includes('--model') && !args.includes('-m'), `no model in ${JSON.stringify(args)}`);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
    await killAll(k);
  }
});

test('new session: a CLI missing from PATH is disabled, a failed model list leaves the default', async () => {
  // A PATH with every fake but gemini.
  const bin = tempDir('kelvra-bin-');
  for (const f of ['claude', 'codex', 'opencode', 'pi', 'fakelib.sh', 'sessions.sh']) symlinkSync(join(FAKES, f), join(bin, f));
  const own = await startKelvra({ env: { PATH: `${bin}:${process.env.PATH}`, FAKE_MODELS_EXIT: '1', FAKE_MODELS: 'x' } });
  try {
    const page = await openPage(browser, `${own.url}/sessoes?nova=1`, PHONE);
    const dialog = page.getByRole('dialog', { name: 'Nova sessão livre' });
    const gemini = dialog.getByRole('radio', { name: /Gemini CLI/ });
    await gemini.waitFor();
    assert.equal(await gemini.isDisabled(), true);
    await dialog.getByText('gemini · não instalado').waitFor();
    assert.equal(await dialog.getByRole('radio', { name: /Codex/ }).isDisabled(), false);

    await dialog.getByRole('radio', { name: /opencode/ }).check();
    await dialog.getByText('Não foi possível listar os modelos desta CLI').waitFor();
    const select = dialog.getByLabel('Modelo');
    assert.deepEqual(await select.locator('option').allInnerTexts(), ['Padrão da CLI']);
    const { scroll, width } = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, width: innerWidth }));
    assert.ok(scroll <= width, `dialog fits the phone: ${scroll} > ${width}`);
    await shot(page, 'ux-new-session-missing-cli-phone');
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await own.stop();
  }
});

test('layout: the project tab bar neither scrolls nor widens the page, on a laptop and a phone', async () => {
  const p = await newProject('Um projeto com um nome bastante comprido para ver a barra de abas');
  for (const [name, options] of [
    ['desktop', DESKTOP],
    ['phone', PHONE],
  ]) {
    const page = await openPage(browser, `${k.url}/projetos/${p.id}`, options);
    const tabs = page.getByRole('tablist', { name: 'Seções do projeto' });
    await tabs.waitFor();
    await page.getByText('Nenhuma versão').waitFor();
    const m = await tabs.evaluate((el) => ({
      scrollWidth: el.scrollWidth,
      clientWidth: el.clientWidth,
      scrollHeight: el.scrollHeight,
      clientHeight: el.clientHeight,
      page: document.documentElement.scrollWidth,
      width: innerWidth,
    }));
    assert.ok(m.scrollWidth <= m.clientWidth, `${name}: tabs scroll sideways ${JSON.stringify(m)}`);
    assert.ok(m.scrollHeight <= m.clientHeight, `${name}: tabs scroll ${JSON.stringify(m)}`);
    assert.ok(m.page <= m.width, `${name}: page wider than the screen ${JSON.stringify(m)}`);
    await shot(page, `ux-project-tabs-${name}`);
    await page.close();
  }
});

async function waitForEnabled(locator) {
  await locator.waitFor();
  await waitForAsync(() => locator.isEnabled(), 'enabled ' + locator);
}
