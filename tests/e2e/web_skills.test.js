// A skill's own page (timeline of generations, diff, revert and promote,
// usage chart, policy, variants, export and import), the pipelines editor,
// undoing an automatic application, and the retention note in the settings,
// against the real server, on a wide screen and a phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, callOk, startKelvra } from './helpers.js';
import { launchBrowser } from './browser.js';
import { openPage, shot, waitForLive } from './web_helpers.js';

const WIDE = { width: 1440, height: 900 };
const PHONE = { width: 390, height: 844 };

const V1 = '# Deploy\n\n1. build\n2. push\n';
const V2 = '# Deploy\n\n1. build\n2. push\n3. verificar o site\n';
const V3 = '# Deploy\n\n1. build\n2. push --tags\n3. verificar o site\n';

let k, browser, project, deploy;
before(async () => {
  k = await startKelvra();
  browser = await launchBrowser();
  project = await api('POST', '/api/projects', { name: 'Loja', description: '', dirs: [] });
  // A learned skill, then two corrections: generations 1, 2 and 3.
  const created = await suggest({ type: 'create_skill', payload: { name: 'Deploy', content: V1 } });
  await api('POST', `/api/suggestions/${created.id}/accept`);
  deploy = (await skills(project.id)).find((s) => s.name === 'Deploy');
  await correct(deploy.id, V2, 'Faltava conferir o site depois do push', 'a sessão publicou sem olhar o resultado');
  await correct(deploy.id, V3, 'As tags sobem junto', 'o release ficou sem tag');
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

function api(method, path, body) {
  return callOk(k.url, method, path, body);
}

const skills = (projectId) => api('GET', `/api/skills?project_id=${projectId}`);
const getSkill = (id) => api('GET', `/api/skills/${id}`);

function suggest({ payload, project_id = project.id, skill_id = null, evidence = '', title = payload.name || 'Sugestão', ...rest }) {
  return api('POST', '/api/suggestions', {
    title,
    project_id,
    session_id: null,
    skill_id,
    payload: JSON.stringify(payload),
    evidence,
    origin: '',
    ...rest,
  });
}

// Accepts a correction of a skill, which adds a generation and activates it.
async function correct(skillId, content, summary, evidence) {
  const s = await suggest({ type: 'skill.correction', skill_id: skillId, title: summary, evidence, payload: { content, change_summary: summary } });
  await api('POST', `/api/suggestions/${s.id}/accept`);
  return s;
}

function sql(statement) {
  return execFileSync('sqlite3', [join(k.dataDir, 'kelvra.db'), statement]).toString().trim();
}

const skillUrl = (s) => `${k.url}/projetos/${s.project_id}/skills/${s.id}`;
const timeline = (page) => page.getByRole('list', { name: 'Gerações da skill' }).getByRole('listitem');
const activeItem = (page) => page.getByRole('list', { name: 'Gerações da skill' }).locator('li[aria-current="true"]');

async function assertFits(page, where) {
  const { scroll, client } = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth,
    client: document.documentElement.clientWidth,
  }));
  assert.ok(scroll <= client, `${where}: no sideways scrolling (${scroll} > ${client})`);
}

test('skill page: reached from the list, timeline newest first, diff of any two generations, revert and promote', async () => {
  const page = await openPage(browser, `${k.url}/projetos/${project.id}/skills`, { viewport: WIDE });
  await page.getByRole('link', { name: 'Deploy' }).click();
  await page.getByRole('heading', { level: 1, name: 'Deploy' }).waitFor();
  assert.equal(new URL(page.url()).pathname, `/projetos/${project.id}/skills/${deploy.id}`);
  await waitForLive(page);

  // Newest first, with the type, the author and the active one marked.
  await timeline(page).first().getByText('Geração 3').waitFor();
  const items = await timeline(page).allInnerTexts();
  assert.equal(items.length, 3);
  assert.deepEqual(items.map((t) => t.match(/Geração (\d+)/)[1]), ['3', '2', '1']);
  assert.match(items[0], /correção/);
  assert.match(items[0], /ativa/);
  assert.match(items[0], /As tags sobem junto/);
  assert.doesNotMatch(items[1], /\bativa\b/);
  // The evidence waits behind its summary until asked for.
  const evidence = timeline(page).first().locator('details');
  assert.equal(await evidence.getAttribute('open'), null);
  assert.equal(await evidence.getByText('o release ficou sem tag').isVisible(), false);
  await evidence.locator('summary').click();
  await evidence.getByText('o release ficou sem tag').waitFor();

  // The diff starts with the one before the active one against the active one.
  const diff = page.getByRole('region', { name: 'Comparar gerações' });
  assert.equal(await page.getByLabel('De', { exact: true }).inputValue(), '2');
  assert.equal(await page.getByLabel('Para', { exact: true }).inputValue(), '3');
  assert.deepEqual(await diff.locator('.diff-del').allInnerTexts().then(clean), ['2. push']);
  assert.deepEqual(await diff.locator('.diff-add').allInnerTexts().then(clean), ['2. push --tags']);
  await page.getByLabel('De', { exact: true }).selectOption('1');
  await diff.locator('.diff-add', { hasText: '3. verificar o site' }).waitFor();
  assert.deepEqual(await diff.locator('.diff-add').allInnerTexts().then(clean), ['2. push --tags', '3. verificar o site']);
  await shot(page, 'skill-page-wide');

  // Reverting to an older generation asks first; cancelling changes nothing.
  await page.getByRole('button', { name: 'Reverter para a geração 1' }).click();
  let dialog = page.getByRole('dialog', { name: 'Reverter skill' });
  await dialog.getByText('Ativar a geração 1').waitFor();
  await dialog.getByRole('button', { name: 'Cancelar' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal((await getSkill(deploy.id)).active_generation, 3);

  await page.getByRole('button', { name: 'Reverter para a geração 1' }).click();
  dialog = page.getByRole('dialog', { name: 'Reverter skill' });
  await dialog.getByRole('button', { name: 'Reverter para a 1' }).click();
  await dialog.waitFor({ state: 'detached' });
  await activeItem(page).getByText('Geração 1').waitFor();
  const content = page.getByTestId('skill-content');
  // Numbered steps render as a list: the step text alone.
  await content.getByText('push', { exact: true }).waitFor();
  assert.equal(await content.getByText('verificar o site').count(), 0);
  const reverted = await getSkill(deploy.id);
  assert.equal(reverted.active_generation, 1);
  assert.equal(reverted.content, V1);

  // Newer generations are now promotions.
  await page.getByRole('button', { name: 'Promover a geração 3' }).click();
  dialog = page.getByRole('dialog', { name: 'Promover geração' });
  await dialog.getByRole('button', { name: 'Promover a 3' }).click();
  await dialog.waitFor({ state: 'detached' });
  await activeItem(page).getByText('Geração 3').waitFor();
  assert.equal((await getSkill(deploy.id)).content, V3);

  // A generation added elsewhere shows up without reloading.
  await correct(deploy.id, V3 + '4. avisar o time\n', 'Avisar o time', '');
  await timeline(page).first().getByText('Geração 4').waitFor();
  await activeItem(page).getByText('Geração 4').waitFor();
  await content.getByText('avisar o time').waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

const clean = (lines) => lines.map((l) => l.replace(/^[+−]\s*/, '').replace(/^(adicionada|removida):\s*/, '').trim());

test('skill page: content edited in place is kept as an "edição direta" generation when reverting', async () => {
  const k2 = await api('POST', `/api/projects/${project.id}/skills`, { name: 'Testes', content: '1. rodar a suíte\n' });
  await correct(k2.id, '1. rodar a suíte inteira\n', 'Inteira', '');
  await api('PUT', `/api/skills/${k2.id}`, { name: 'Testes', content: '1. rodar a suíte inteira\n2. olhar a cobertura\n' });
  const page = await openPage(browser, skillUrl(k2), { viewport: WIDE });
  await page.getByRole('heading', { level: 1, name: 'Testes' }).waitFor();
  assert.equal(await timeline(page).count(), 2);
  await page.getByRole('button', { name: 'Reverter para a geração 1' }).click();
  await page.getByRole('dialog', { name: 'Reverter skill' }).getByRole('button', { name: 'Reverter para a 1' }).click();
  await activeItem(page).getByText('Geração 1').waitFor();
  // The edit was not lost: it is generation 3, by the user, and can be promoted back.
  const edit = timeline(page).filter({ hasText: 'Geração 3' });
  await edit.getByText('edição direta', { exact: true }).waitFor();
  await edit.getByText(/por você/).waitFor();
  await edit.getByRole('button', { name: 'Promover a geração 3' }).click();
  await page.getByRole('dialog', { name: 'Promover geração' }).getByRole('button', { name: 'Promover a 3' }).click();
  await activeItem(page).getByText('Geração 3').waitFor();
  await page.getByTestId('skill-content').getByText('olhar a cobertura').waitFor();
  assert.equal((await getSkill(k2.id)).content, '1. rodar a suíte inteira\n2. olhar a cobertura\n');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('statistics: empty until a use ends, then the counts and a chart of the success rate', async () => {
  const k3 = await api('POST', `/api/projects/${project.id}/skills`, { name: 'Release', content: '1. tag\n' });
  const page = await openPage(browser, skillUrl(k3), { viewport: WIDE });
  const usage = page.getByRole('region', { name: 'Uso' });
  await usage.getByText('Nenhum uso concluído ainda').waitFor();
  assert.equal(await usage.locator('svg').count(), 0);

  // Three successes, one error, then one still open: the open one is no point.
  const t0 = Date.UTC(2026, 0, 10, 12);
  const rows = [
    ['success', 0],
    ['success', 1],
    ['error', 2],
    ['success', 3],
  ];
  for (const [outcome, i] of rows)
    sql(
      `INSERT INTO skill_usage (skill_id, generation, started_at, outcome, duration_ms, resolved_at) VALUES ('${k3.id}', 1, ${t0 + i * 60000}, '${outcome}', 1000, ${t0 + i * 60000 + 1000})`,
    );
  sql(`INSERT INTO skill_usage (skill_id, generation, started_at, outcome) VALUES ('${k3.id}', 1, ${t0 + 5 * 60000}, '')`);
  const stats = await api('GET', `/api/skills/${k3.id}/stats`);

  await page.reload();
  const chart = usage.getByRole('img', { name: /Taxa de sucesso ao longo do tempo/ });
  await chart.waitFor();
  const d = await chart.locator('path').getAttribute('d');
  assert.equal((d.match(/[ML]/g) || []).length, 4, `one point per finished use: ${d}`);
  assert.match(await chart.getAttribute('aria-label'), /4 usos concluídos.*de 100% no início a 75% no fim/);
  await shot(page, 'skill-usage-chart');
  const list = usage.getByRole('list', { name: 'Estatísticas de uso' });
  await list.getByText(String(stats.total_uses), { exact: true }).first().waitFor();
  await list.getByText(`${Math.round(stats.success_rate * 100)}%`, { exact: true }).waitFor();
  await list.getByText({ improving: 'melhorando', degrading: 'piorando', stable: 'estável' }[stats.trend]).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('policy: a choice is saved at once and kept; applying it to every skill of the project asks first', async () => {
  const other = await api('POST', `/api/projects/${project.id}/skills`, { name: 'Backup', content: '1. copiar\n' });
  const page = await openPage(browser, skillUrl(deploy), { viewport: WIDE });
  const policy = page.getByRole('group', { name: 'Política de evolução' });
  await policy.getByRole('radio', { name: /Manual/ }).waitFor();
  assert.equal(await policy.getByRole('radio', { name: /Manual/ }).isChecked(), true);
  await policy.getByText('Correções aprendidas são aplicadas sozinhas').waitFor();
  await policy.getByRole('radio', { name: /Correções automáticas/ }).check();
  await page.getByText('Política salva').waitFor();
  assert.equal((await getSkill(deploy.id)).evolution_policy, 'auto_correction');
  await page.reload();
  await page.getByRole('heading', { level: 1, name: 'Deploy' }).waitFor();
  assert.equal(await page.getByRole('radio', { name: /Correções automáticas/ }).isChecked(), true);

  await page.getByRole('button', { name: 'Aplicar a todas as skills do projeto' }).click();
  const dialog = page.getByRole('dialog', { name: 'Aplicar a todas as skills' });
  await dialog.getByText('Correções automáticas').waitFor();
  await dialog.getByRole('button', { name: 'Aplicar a todas' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal((await getSkill(other.id)).evolution_policy, 'auto_correction');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('variants made in another skill are listed on the parent and lead to their page', async () => {
  const v = await suggest({
    type: 'skill.variant',
    skill_id: deploy.id,
    title: 'Deploy rápido',
    payload: { name: 'Deploy rápido', content: '1. push\n', parent_skill_ids: [deploy.id] },
  });
  await api('POST', `/api/suggestions/${v.id}/accept`);
  const branches = await api('GET', `/api/skills/${deploy.id}/branches`);
  assert.ok(branches.length >= 1, 'the server lists the variant');
  const page = await openPage(browser, skillUrl(deploy), { viewport: WIDE });
  const list = page.getByRole('list', { name: 'Variantes' });
  await list.getByRole('link', { name: 'Deploy rápido' }).click();
  await page.getByRole('heading', { level: 1, name: 'Deploy rápido' }).waitFor();
  assert.equal(new URL(page.url()).pathname.split('/').pop(), branches[0].skill_id);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('export: SKILL.md download with its front matter, and into a folder with the written path or the refusal', async () => {
  const page = await openPage(browser, skillUrl(deploy), { viewport: WIDE });
  await page.getByRole('heading', { level: 1, name: 'Deploy' }).waitFor();
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'Baixar SKILL.md' }).click()]);
  const text = readFileSync(await download.path(), 'utf8');
  assert.match(text, /^---\n[\s\S]*?name:[\s\S]*?\n---\n/);
  assert.match(text, /push --tags/);

  // Exports go only into the project's folders (or ~/.kelvra/exports).
  const target = join(k.home, 'exportadas');
  mkdirSync(target, { recursive: true });
  await api('POST', `/api/projects/${project.id}/dirs`, { dirs: [target] });
  await page.getByRole('button', { name: 'Exportar para pasta…' }).click();
  let dialog = page.getByRole('dialog', { name: 'Exportar para pasta' });
  // A relative path is refused before asking the server.
  await dialog.getByLabel('Pasta de destino').fill('exportadas');
  await dialog.getByRole('button', { name: 'Exportar', exact: true }).click();
  await dialog.getByRole('alert').getByText('caminho absoluto').waitFor();
  // Chosen in the folder picker.
  await dialog.getByRole('button', { name: 'Adicionar exportadas' }).click();
  assert.equal(await dialog.getByLabel('Pasta de destino').inputValue(), target);
  await dialog.getByRole('button', { name: 'Exportar', exact: true }).click();
  await dialog.getByRole('status').getByText(join(target, deploy.slug)).waitFor();
  assert.ok(existsSync(join(target, deploy.slug, 'SKILL.md')));
  await dialog.getByRole('button', { name: 'Cancelar' }).click();

  // Another skill with the same slug may not overwrite it: the server's words are shown.
  const elsewhere = await api('POST', '/api/projects', { name: 'Outra loja', description: '', dirs: [target] });
  const twin = await api('POST', `/api/projects/${elsewhere.id}/skills`, { name: 'Deploy', content: 'outro\n' });
  assert.equal(twin.slug, deploy.slug);
  const refused = await call(k.url, 'POST', `/api/skills/${twin.id}/export`, { body: { dir: target } });
  assert.equal(refused.status, 409);
  await page.goto(skillUrl(twin));
  await page.getByRole('button', { name: 'Exportar para pasta…' }).click();
  dialog = page.getByRole('dialog', { name: 'Exportar para pasta' });
  await dialog.getByLabel('Pasta de destino').fill(target);
  await dialog.getByRole('button', { name: 'Exportar', exact: true }).click();
  await dialog.getByRole('alert').getByText(refused.json.error).waitFor();
  assert.equal(readFileSync(join(target, deploy.slug, 'SKILL.md'), 'utf8').includes('outro'), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('import: a pasted SKILL.md or a chosen .md file becomes a skill and its page opens; a broken one is refused', async () => {
  const page = await openPage(browser, `${k.url}/projetos/${project.id}/skills`, { viewport: WIDE });
  await page.getByRole('button', { name: 'Importar skill' }).click();
  let dialog = page.getByRole('dialog', { name: 'Importar skill' });
  await dialog.getByLabel('Conteúdo do SKILL.md').fill('---\nname: sem fim\n\n# nada\n');
  await dialog.getByRole('button', { name: 'Importar', exact: true }).click();
  await dialog.getByRole('alert').getByText('SKILL.md inválido: frontmatter não fechado').waitFor();

  await dialog.getByLabel('Conteúdo do SKILL.md').fill('---\nname: Revisão\ndescription: revisar pull requests\n---\n\n# Passos\n\n1. ler o diff\n');
  await dialog.getByRole('button', { name: 'Importar', exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Revisão' }).waitFor();
  const id = new URL(page.url()).pathname.split('/').pop();
  assert.match((await getSkill(id)).content, /ler o diff/);
  await page.getByTestId('skill-content').getByText('ler o diff').waitFor();

  // From a file: its text fills the box, then goes the same way.
  const file = join(k.home, 'limpeza.md');
  writeFileSync(file, '---\nname: Limpeza\n---\n\nApagar branches velhas.\n');
  await page.goto(`${k.url}/projetos/${project.id}/skills`);
  await page.getByRole('button', { name: 'Importar skill' }).click();
  dialog = page.getByRole('dialog', { name: 'Importar skill' });
  await dialog.getByLabel('Arquivo .md').setInputFiles(file);
  await page.waitForFunction(() => document.getElementById('import-content')?.value.includes('Apagar branches'));
  await dialog.getByRole('button', { name: 'Importar', exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Limpeza' }).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('pipelines: the menu page, create with the checks the server makes, edit the order, the server refusal shown', async () => {
  const p = await api('POST', '/api/projects', { name: 'Pipes', description: '', dirs: [] });
  const build = await api('POST', `/api/projects/${p.id}/skills`, { name: 'Build', content: '1. make\n' });
  const ship = await api('POST', `/api/projects/${p.id}/skills`, { name: 'Ship', content: '1. scp\n' });
  const check = await api('POST', `/api/projects/${p.id}/skills`, { name: 'Check', content: '1. curl\n' });

  const page = await openPage(browser, `${k.url}/`, { viewport: WIDE });
  await page.getByRole('navigation', { name: 'Navegação principal' }).getByRole('link', { name: 'Pipelines' }).click();
  await page.getByRole('heading', { level: 1, name: 'Pipelines' }).waitFor();
  await page.getByLabel('Projeto', { exact: true }).selectOption(p.id);
  assert.equal(new URL(page.url()).searchParams.get('projeto'), p.id);
  await page.getByText('Nenhuma pipeline neste projeto').waitFor();
  await waitForLive(page);

  await page.getByRole('button', { name: 'Nova pipeline' }).click();
  const editor = page.getByRole('form', { name: 'Nova pipeline' });
  await editor.getByLabel('Nome da pipeline').fill('Entrega');
  await editor.locator('#pl-step-0-skill').selectOption(build.id);
  await editor.getByRole('button', { name: 'Remover etapa 2' }).click();
  await editor.getByRole('button', { name: 'Criar pipeline' }).click();
  await editor.getByRole('alert').getByText('pipeline exige pelo menos 2 etapas válidas').waitFor();
  await editor.getByRole('button', { name: 'Adicionar etapa' }).click();
  await editor.getByRole('button', { name: 'Criar pipeline' }).click();
  await editor.getByRole('alert').getByText('etapa 2 sem skill_id').waitFor();
  // Only ordinary skills are offered as steps.
  const offered = await editor.locator('#pl-step-1-skill option').allInnerTexts();
  assert.deepEqual(offered.slice(1).sort(), ['Build', 'Check', 'Ship']);
  await editor.locator('#pl-step-1-skill').selectOption(ship.id);
  await editor.getByLabel('Nota').nth(1).fill('só depois do build verde');
  await editor.getByLabel('Credenciais').nth(1).fill('SSH_KEY');
  await editor.getByRole('button', { name: 'Criar pipeline' }).click();
  const card = page.getByRole('list', { name: 'Pipelines' }).getByRole('listitem').filter({ hasText: 'Entrega' });
  await card.getByText('2 etapas').waitFor();
  let [pipe] = await api('GET', `/api/projects/${p.id}/pipelines`);
  assert.equal(pipe.name, 'Entrega');
  let steps = JSON.parse(pipe.metadata).steps;
  assert.deepEqual(steps.map((s) => s.skill_id), [build.id, ship.id]);
  assert.equal(steps[1].note, 'só depois do build verde');
  assert.equal(steps[1].credentials, 'SSH_KEY');
  assert.deepEqual(await card.getByRole('list').getByRole('listitem').allInnerTexts(), ['Build', 'Ship']);
  await shot(page, 'pipelines-wide');

  // Edit: a third step, moved to the front.
  await card.getByRole('button', { name: 'Editar Entrega' }).click();
  const edit = page.getByRole('form', { name: 'Editar Entrega' });
  assert.equal(await edit.locator('#pl-step-1-skill').inputValue(), ship.id);
  await edit.getByRole('button', { name: 'Adicionar etapa' }).click();
  await edit.locator('#pl-step-2-skill').selectOption(check.id);
  await edit.getByRole('button', { name: 'Mover etapa 3 para cima' }).click();
  await edit.getByRole('button', { name: 'Mover etapa 2 para cima' }).click();
  assert.equal(await edit.locator('#pl-step-0-skill').inputValue(), check.id);
  await edit.getByRole('button', { name: 'Salvar pipeline' }).click();
  await card.getByText('3 etapas').waitFor();
  [pipe] = await api('GET', `/api/projects/${p.id}/pipelines`);
  steps = JSON.parse(pipe.metadata).steps;
  assert.deepEqual(steps.map((s) => s.skill_id), [check.id, build.id, ship.id]);

  // A step whose skill is deleted meanwhile: the server's words are shown.
  await card.getByRole('button', { name: 'Editar Entrega' }).click();
  await page.getByRole('form', { name: 'Editar Entrega' }).waitFor();
  await api('DELETE', `/api/skills/${check.id}`);
  await page.getByRole('form', { name: 'Editar Entrega' }).getByRole('button', { name: 'Salvar pipeline' }).click();
  await page
    .getByRole('form', { name: 'Editar Entrega' })
    .getByRole('alert')
    .getByText(`etapa 1: skill "${check.id}" não encontrada`)
    .waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('review queue: a suggestion applied automatically can be undone, after a confirmation', async () => {
  const k5 = await api('POST', `/api/projects/${project.id}/skills`, { name: 'Changelog', content: '1. listar commits\n' });
  const before = (await getSkill(k5.id)).active_generation;
  const s = await correct(k5.id, '1. listar commits\n2. agrupar por tipo\n', 'Agrupar por tipo', '');
  // As the engine leaves one it applied by itself: marked, with the generation it made.
  const made = (await getSkill(k5.id)).active_generation;
  sql(`UPDATE suggestions SET status = 'auto_applied', applied_generation = ${made} WHERE id = '${s.id}'`);
  const page = await openPage(browser, `${k.url}/sugestoes?status=auto_applied`, { viewport: WIDE });
  const card = page.locator(`[data-suggestion="${s.id}"]`);
  await card.getByRole('button', { name: 'Desfazer' }).click();
  const dialog = page.getByRole('dialog', { name: 'Desfazer aplicação automática' });
  await dialog.getByText('Agrupar por tipo').waitFor();
  await dialog.getByRole('button', { name: 'Desfazer', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  // Said where the user looks (the card may leave this filtered view when the suggestion changes).
  await page.getByText('Aplicação desfeita').first().waitFor();
  const now = await getSkill(k5.id);
  assert.equal(now.active_generation, before);
  assert.equal(now.content, '1. listar commits\n');

  // One accepted by hand is no automatic application: the server refuses to undo it.
  const manual = await correct(k5.id, '1. listar\n', 'Encurtar', '');
  assert.equal((await call(k.url, 'POST', `/api/suggestions/${manual.id}/revert`)).status, 409);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('settings: what the retention means and how the last clean-up went', async () => {
  const page = await openPage(browser, `${k.url}/configuracoes`, { viewport: WIDE });
  const note = page.getByTestId('retention-note');
  const info = await api('GET', '/api/retention');
  await note.getByText(`há mais de ${info.days} dias são apagadas; a sessão, o título e o resumo ficam`).waitFor();
  await note.getByText('Valores acima de 36500 significam nunca apagar').waitFor();
  await note.getByText(info.last_run ? /Última limpeza: \d/ : 'Última limpeza: ainda não executada.').waitFor();
  await shot(page, 'settings-retention');

  await page.getByLabel('Retenção de transcripts').fill('40000');
  await page.getByRole('button', { name: 'Salvar configurações' }).click();
  await note.getByText('Nada é apagado').waitFor();
  assert.equal((await api('GET', '/api/retention')).never, true);
  await page.getByLabel('Retenção de transcripts').fill(String(info.days));
  await page.getByRole('button', { name: 'Salvar configurações' }).click();
  await note.getByText(`há mais de ${info.days} dias`).waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('phone: the skill page and the pipelines editor fit a narrow screen', async () => {
  const page = await openPage(browser, skillUrl(deploy), { viewport: PHONE });
  await page.getByRole('heading', { level: 1, name: 'Deploy' }).waitFor();
  await timeline(page).first().waitFor();
  await assertFits(page, 'skill page');
  await shot(page, 'skill-page-phone');
  await page.getByRole('button', { name: /Reverter para a geração 1/ }).click();
  await page.getByRole('dialog', { name: 'Reverter skill' }).waitFor();
  await shot(page, 'skill-revert-phone');
  await page.getByRole('dialog', { name: 'Reverter skill' }).getByRole('button', { name: 'Cancelar' }).click();

  await page.goto(`${k.url}/pipelines?projeto=${project.id}`);
  await page.getByRole('button', { name: 'Nova pipeline' }).click();
  await page.getByRole('form', { name: 'Nova pipeline' }).waitFor();
  await assertFits(page, 'pipelines');
  await shot(page, 'pipelines-phone');
  assert.deepEqual(page.errors, []);
  await page.close();
});
