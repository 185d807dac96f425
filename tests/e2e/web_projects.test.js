// Projects, memory and skills through the browser app, against the real server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { call, startKelvra } from './helpers.js';
import { launchBrowser } from './browser.js';
import { openPage, shot, waitForLive } from './web_helpers.js';

let k, browser;
before(async () => {
  k = await startKelvra();
  for (const d of ['code/alpha', 'code/beta', 'code/gamma/inner', 'notes']) mkdirSync(join(k.home, d), { recursive: true });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

test('projects: create a project with two directories chosen in the picker, add one later, rename it', async () => {
  const page = await openPage(browser, k.url + '/projetos');
  await page.getByText('Nenhum projeto ainda').waitFor();
  await shot(page, 'projects-empty');
  await page.getByRole('button', { name: 'Novo projeto' }).click();
  const dialog = page.getByRole('dialog', { name: 'Novo projeto' });
  await dialog.getByLabel('Nome').fill('Loja virtual');
  await dialog.getByLabel('Descrição').fill('Front e back da loja');

  // Into ~/code through the list, add two folders, climb back with the breadcrumb.
  await dialog.getByRole('button', { name: 'Abrir code' }).click();
  await dialog.getByRole('button', { name: 'Abrir alpha' }).waitFor();
  await dialog.getByRole('button', { name: 'Adicionar alpha' }).click();
  await dialog.getByRole('button', { name: 'Abrir gamma' }).click();
  await dialog.getByRole('button', { name: 'Abrir inner' }).waitFor();
  await dialog.getByRole('navigation', { name: 'Caminho da pasta' }).getByRole('button', { name: 'code' }).click();
  await dialog.getByRole('button', { name: 'Adicionar beta' }).click();
  const chosen = dialog.getByRole('list', { name: 'Diretórios escolhidos' }).getByRole('listitem');
  assert.deepEqual(await chosen.allInnerTexts().then((t) => t.map((s) => s.replace('×', '').trim())), [
    '~/code/alpha',
    '~/code/beta',
  ]);
  // The parent link leads back home.
  await dialog.getByRole('button', { name: 'Pasta acima' }).click();
  await dialog.getByRole('button', { name: 'Abrir notes' }).waitFor();
  await shot(page, 'projects-new-dialog');
  await dialog.getByRole('button', { name: 'Criar projeto' }).click();

  await page.getByRole('heading', { level: 1, name: 'Loja virtual' }).waitFor();
  const id = new URL(page.url()).pathname.split('/')[2];
  const { json: project } = await call(k.url, 'GET', `/api/projects/${id}`);
  assert.deepEqual(project.dirs, [join(k.home, 'code/alpha'), join(k.home, 'code/beta')]);
  assert.equal(project.description, 'Front e back da loja');
  const shown = await page.getByRole('list', { name: 'Diretórios do projeto' }).getByRole('listitem').allInnerTexts();
  assert.deepEqual(shown.map((s) => s.replace('×', '').trim()), project.dirs);

  // Add a third directory later; those already in the project are marked.
  await page.getByRole('button', { name: 'Adicionar diretórios' }).click();
  const more = page.getByRole('dialog', { name: 'Adicionar diretórios a Loja virtual' });
  await more.getByRole('button', { name: 'Abrir code' }).click();
  await more.getByLabel('alpha já está no projeto').waitFor();
  await more.getByRole('button', { name: 'Adicionar gamma' }).click();
  await more.getByRole('button', { name: 'Adicionar', exact: true }).click();
  await more.waitFor({ state: 'detached' });
  await page.getByRole('list', { name: 'Diretórios do projeto' }).getByText(join(k.home, 'code/gamma')).waitFor();
  const { json: grown } = await call(k.url, 'GET', `/api/projects/${id}`);
  assert.deepEqual(grown.dirs, [join(k.home, 'code/alpha'), join(k.home, 'code/beta'), join(k.home, 'code/gamma')]);

  // Rename and describe it.
  await page.getByRole('button', { name: 'Editar projeto' }).click();
  await page.getByLabel('Nome').fill('Loja');
  await page.getByLabel('Descrição').fill('Loja online');
  await page.getByRole('button', { name: 'Salvar', exact: true }).click();
  await page.getByRole('heading', { level: 1, name: 'Loja' }).waitFor();
  const { json: renamed } = await call(k.url, 'GET', `/api/projects/${id}`);
  assert.equal(renamed.name, 'Loja');
  assert.equal(renamed.description, 'Loja online');

  await page.getByRole('link', { name: 'Projetos' }).first().click();
  await page.getByRole('link', { name: 'Loja' }).waitFor();
  await shot(page, 'projects-list');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('projects: a name is required and the API error is shown', async () => {
  const page = await openPage(browser, k.url + '/projetos?novo=1');
  const dialog = page.getByRole('dialog', { name: 'Novo projeto' });
  await dialog.getByLabel('Nome').fill('   ');
  await dialog.getByRole('button', { name: 'Criar projeto' }).click();
  await dialog.getByRole('alert').getByText('Dê um nome ao projeto.').waitFor();
  await dialog.getByRole('button', { name: 'Cancelar' }).click();
  assert.equal(await page.getByRole('dialog').count(), 0);
  assert.equal(new URL(page.url()).search, '');
  // An unknown project shows the server's message.
  await page.goto(k.url + '/projetos/00000000-0000-4000-8000-000000000000');
  await page.getByRole('alert').getByText('projeto não encontrado').waitFor();
  await page.close();
});

test('memory: two versions, a diff against the current one, and revert', async () => {
  const { json: p } = await call(k.url, 'POST', '/api/projects', { body: { name: 'Memória', description: '', dirs: [] } });
  const page = await openPage(browser, `${k.url}/projetos/${p.id}`);
  const editor = page.getByLabel('Conteúdo da memória (Markdown)');
  await page.getByText('Nenhuma versão').waitFor();
  await editor.fill('# Regras\n\n- usar **pnpm**\n- testes com vitest\n');
  await page.getByLabel('Nota da versão').fill('primeira');
  await page.getByRole('button', { name: 'Salvar versão' }).click();
  const versions = page.getByRole('list', { name: 'Versões da memória' }).getByRole('listitem');
  await versions.first().getByText('primeira').waitFor();
  // The preview renders the Markdown as elements.
  await page.locator('.preview-pane strong', { hasText: 'pnpm' }).waitFor();

  await editor.fill('# Regras\n\n- usar **npm**\n- testes com vitest\n- deploy na sexta\n');
  await page.getByLabel('Nota da versão').fill('segunda');
  await page.getByRole('button', { name: 'Salvar versão' }).click();
  await versions.first().getByText('segunda').waitFor();
  assert.equal(await versions.count(), 2);
  assert.equal(await versions.nth(1).getByText('primeira').count(), 1);
  assert.equal(await page.getByRole('button', { name: 'Salvar versão' }).isDisabled(), true);

  await versions.nth(1).getByRole('button', { name: 'Comparar com a atual' }).click();
  const diff = page.getByLabel('Diferenças');
  await diff.waitFor();
  assert.deepEqual(await diff.locator('.diff-del').allInnerTexts().then((t) => t.map((s) => s.replace(/\s+/g, ' ').trim())), [
    '− removida: - usar **pnpm**',
  ]);
  assert.deepEqual(await diff.locator('.diff-add').allInnerTexts().then((t) => t.map((s) => s.replace(/\s+/g, ' ').trim())), [
    '+ adicionada: - usar **npm**',
    '+ adicionada: - deploy na sexta',
  ]);
  await shot(page, 'project-memory-diff');

  await versions.nth(1).getByRole('button', { name: 'Restaurar' }).click();
  await versions.nth(1).getByRole('button', { name: 'Confirmar restauração' }).click();
  await page.getByRole('status').getByText('Memória restaurada').waitFor();
  assert.equal(await versions.count(), 3);
  assert.equal(await editor.inputValue(), '# Regras\n\n- usar **pnpm**\n- testes com vitest\n');
  const { json: mem } = await call(k.url, 'GET', `/api/projects/${p.id}/memory`);
  assert.equal(mem.content, '# Regras\n\n- usar **pnpm**\n- testes com vitest\n');
  assert.equal(mem.note, 'revert');
  await shot(page, 'project-memory');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('skills: create and edit a skill, with its generation and policy', async () => {
  const { json: p } = await call(k.url, 'POST', '/api/projects', { body: { name: 'Skills', description: '', dirs: [] } });
  const page = await openPage(browser, `${k.url}/projetos/${p.id}/skills`);
  await page.getByText('Nenhuma skill neste projeto').waitFor();
  await page.getByRole('button', { name: 'Nova skill' }).click();
  let dialog = page.getByRole('dialog', { name: 'Nova skill' });
  await dialog.getByLabel('Nome').fill('Publicar versão');
  await dialog.getByLabel('Conteúdo (Markdown)').fill('# Passos\n\n1. rodar testes\n2. criar tag');
  await dialog.getByRole('button', { name: 'Visualizar' }).click();
  await dialog.getByRole('heading', { name: 'Passos' }).waitFor();
  await dialog.getByRole('button', { name: 'Criar skill' }).click();
  const card = page.getByRole('list', { name: 'Skills do projeto' }).getByRole('listitem').filter({ hasText: 'Publicar versão' });
  await card.waitFor();
  await card.getByText('Geração 1').waitFor();
  await card.getByText('Política: Manual').waitFor();

  await card.getByRole('button', { name: 'Editar Publicar versão' }).click();
  dialog = page.getByRole('dialog', { name: 'Editar skill' });
  assert.equal(await dialog.getByLabel('Conteúdo (Markdown)').inputValue(), '# Passos\n\n1. rodar testes\n2. criar tag');
  await dialog.getByLabel('Nome').fill('Publicar release');
  await dialog.getByLabel('Conteúdo (Markdown)').fill('# Passos\n\n1. rodar testes\n2. criar tag\n3. anunciar');
  await dialog.getByRole('button', { name: 'Salvar skill' }).click();
  await page.getByRole('list', { name: 'Skills do projeto' }).getByText('Publicar release').waitFor();
  const { json: skills } = await call(k.url, 'GET', `/api/skills?project_id=${p.id}`);
  assert.equal(skills.length, 1);
  assert.equal(skills[0].name, 'Publicar release');
  assert.equal(skills[0].content, '# Passos\n\n1. rodar testes\n2. criar tag\n3. anunciar');
  assert.equal(skills[0].active_generation, 1);
  await shot(page, 'project-skills');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('live: memory and skills saved elsewhere appear at once, and unsaved edits stay', async () => {
  const { json: p } = await call(k.url, 'POST', '/api/projects', { body: { name: 'Ao vivo', description: '', dirs: [] } });
  const page = await openPage(browser, `${k.url}/projetos/${p.id}`);
  const editor = page.getByLabel('Conteúdo da memória (Markdown)');
  const versions = page.getByRole('list', { name: 'Versões da memória' }).getByRole('listitem');
  await page.getByText('Nenhuma versão').waitFor();
  await waitForLive(page);

  // An agent saves the memory: the untouched editor follows.
  const memory = (content, note) => call(k.url, 'PUT', `/api/projects/${p.id}/memory`, { body: { content, note } });
  await memory('# Do agente\n', 'pelo agente');
  await versions.first().getByText('pelo agente').waitFor();
  assert.equal(await editor.inputValue(), '# Do agente\n');

  // While the user edits, a new version arrives; the edits stay until discarded.
  await editor.fill('# Minha edição\n');
  const { json: second } = await memory('# Segunda do agente\n', 'de novo');
  await page.getByText(`A versão ${second.id} foi salva em outro lugar enquanto você editava.`).waitFor();
  assert.equal(await versions.count(), 2);
  assert.equal(await editor.inputValue(), '# Minha edição\n');
  await shot(page, 'project-memory-kept');
  await page.getByRole('button', { name: 'Descartar minhas alterações' }).click();
  assert.equal(await editor.inputValue(), '# Segunda do agente\n');
  assert.equal(await page.getByRole('button', { name: 'Salvar versão' }).isDisabled(), true);

  // Skills created and edited elsewhere.
  await page.getByRole('tab', { name: 'Skills' }).click();
  await page.getByText('Nenhuma skill neste projeto').waitFor();
  const cards = page.getByRole('list', { name: 'Skills do projeto' }).getByRole('listitem');
  const { json: skill } = await call(k.url, 'POST', `/api/projects/${p.id}/skills`, {
    body: { name: 'Revisar PR', content: '1. ler o diff' },
  });
  await cards.filter({ hasText: 'Revisar PR' }).waitFor();
  await call(k.url, 'PUT', `/api/skills/${skill.id}`, { body: { name: 'Revisar pull request', content: '1. ler\n2. comentar' } });
  await cards.filter({ hasText: 'Revisar pull request' }).waitFor();
  assert.equal(await cards.count(), 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});
