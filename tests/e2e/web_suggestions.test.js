// The review queue as the user works through it: filters in the address,
// the menu count and the list following the event stream, the preview of an
// accept (memory text, skill diff), editing before accepting, picking a
// project, bulk actions with progress and failures, reject/defer/retype and
// the keyboard, on a wide screen and a phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKelvra, callOk } from './helpers.js';
import { launchBrowser } from './browser.js';
import { openPage, shot, waitForLive } from './web_helpers.js';

const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1440, height: 900 };

let k, browser;
before(async () => {
  k = await startKelvra();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

const api = (method, path, body) => callOk(k.url, method, path, body);

const project = (name, memory) =>
  api('POST', '/api/projects', { name, description: '', dirs: [] }).then(async (p) => {
    if (memory !== undefined) await api('PUT', `/api/projects/${p.id}/memory`, { content: memory, note: '' });
    return p;
  });

// A pending suggestion; `payload` is given as an object and sent as text.
const suggest = ({ payload = {}, project_id = '', session_id = null, skill_id = null, ...rest }) =>
  api('POST', '/api/suggestions', {
    project_id,
    session_id,
    skill_id,
    payload: JSON.stringify(payload),
    evidence: '',
    origin: '',
    ...rest,
  });

const suggestion = async (id) => (await api('GET', '/api/suggestions?limit=1000')).find((s) => s.id === id);
const card = (page, id) => page.locator(`[data-suggestion="${id}"]`);
// The card the keyboard acts on.
const selected = (page, id) => page.locator(`[data-suggestion="${id}"][aria-current="true"]`);
const memoryOf = async (projectId) => (await api('GET', `/api/projects/${projectId}/memory`)).content;

test('queue: empty state, live arrival and departure, the menu count, filters in the address', async () => {
  const page = await openPage(browser, `${k.url}/sugestoes`, { viewport: WIDE });
  await waitForLive(page);
  await page.getByText('Nenhuma sugestão pendente').waitFor();
  await page.getByText(/ferramentas MCP/).waitFor();
  const badge = page.getByRole('navigation').getByTestId('pending-count');
  assert.equal(await badge.count(), 0, 'no count while nothing waits');
  await shot(page, 'suggestions-empty');

  const a = await project('Loja');
  const b = await project('Blog');
  const s1 = await suggest({ project_id: a.id, type: 'add_memory', title: 'Usar pnpm', payload: { content: 'Use pnpm.' }, evidence: 'npm falhou duas vezes' });
  const s2 = await suggest({ project_id: b.id, type: 'create_skill', title: 'Skill de deploy', payload: { name: 'deploy', content: '# Deploy' } });
  // Both arrive without a reload, newest first, and the menu counts them.
  await card(page, s2.id).waitFor();
  await card(page, s1.id).waitFor();
  await badge.filter({ hasText: '2' }).waitFor();
  const c1 = card(page, s1.id);
  await c1.getByText('Memória', { exact: true }).waitFor();
  await c1.getByRole('link', { name: 'Loja' }).waitFor();
  await c1.getByText('origem: análise das sessões').waitFor();
  assert.equal(await c1.getByText('npm falhou duas vezes').isVisible(), false, 'evidence starts folded');
  await c1.getByText('Evidência').click();
  await c1.getByText('npm falhou duas vezes').waitFor();
  assert.deepEqual(
    await page.locator('[data-suggestion]').evaluateAll((els) => els.map((e) => e.dataset.suggestion)),
    [s2.id, s1.id],
  );

  // The overview counts the same.
  const overview = await openPage(browser, `${k.url}/`, { viewport: WIDE });
  await overview.locator('.stat', { hasText: 'Sugestões pendentes' }).getByText('2', { exact: true }).waitFor();

  // Filters go to the address and survive a reload.
  await page.getByLabel('Tipo').selectOption('create_skill');
  assert.equal(new URL(page.url()).search, '?tipo=create_skill');
  await c1.waitFor({ state: 'detached' });
  await page.reload();
  await card(page, s2.id).waitFor();
  assert.equal(await page.locator('[data-suggestion]').count(), 1);
  assert.equal(await page.getByLabel('Tipo').inputValue(), 'create_skill');
  await page.goto(`${k.url}/sugestoes?projeto=${a.id}`);
  await card(page, s1.id).waitFor();
  assert.equal(await page.locator('[data-suggestion]').count(), 1);
  assert.equal(await page.getByLabel('Projeto', { exact: true }).inputValue(), a.id);
  await page.getByLabel('Status').selectOption('rejected');
  assert.equal(new URL(page.url()).searchParams.get('status'), 'rejected');
  await page.getByText('Nenhuma sugestão com esses filtros').waitFor();

  // Resolved elsewhere (here: through the API), it shows up under its status
  // and leaves the pending view; both counts follow.
  await waitForLive(page);
  await waitForLive(overview);
  await api('POST', `/api/suggestions/${s1.id}/reject`);
  await card(page, s1.id).getByText('Rejeitada').waitFor();
  await badge.filter({ hasText: '1' }).waitFor();
  await overview.locator('.stat', { hasText: 'Sugestões pendentes' }).getByText('1', { exact: true }).waitFor();
  await page.getByLabel('Status').selectOption('pending');
  assert.equal(new URL(page.url()).searchParams.get('status'), null, 'pending is the default');
  await page.getByText('Nenhuma sugestão com esses filtros').waitFor();
  await page.getByRole('button', { name: 'Ver as pendentes' }).click();
  assert.equal(new URL(page.url()).search, '');
  await card(page, s2.id).waitFor();
  await api('POST', `/api/suggestions/${s2.id}/reject`);
  await page.getByText('Nenhuma sugestão pendente').waitFor();
  await badge.waitFor({ state: 'detached' });
  assert.deepEqual([...page.errors, ...overview.errors], []);
  await overview.close();
  await page.close();
});

test('accept add_memory: the text that will be appended, edited before accepting', async () => {
  const p = await project('Memória', '# Projeto\n\nlinha 1\nlinha 2');
  const s = await suggest({ project_id: p.id, type: 'add_memory', title: 'Testes rodam com pnpm', payload: { content: 'Rode os testes com pnpm test.', extra: 7 } });
  for (const viewport of [WIDE, PHONE]) {
    const page = await openPage(browser, `${k.url}/sugestoes?projeto=${p.id}`, { viewport });
    await card(page, s.id).getByRole('button', { name: 'Aceitar…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Aceitar sugestão' });
    const diff = dialog.getByLabel('Memória depois de aceitar');
    await diff.locator('.diff-add', { hasText: 'Rode os testes com pnpm test.' }).waitFor();
    await diff.locator('.diff-same', { hasText: 'linha 2' }).waitFor();
    assert.equal(await diff.locator('.diff-del').count(), 0, 'nothing of the memory goes away');
    await shot(page, `suggestions-accept-memory-${viewport.width}`);
    if (viewport === WIDE) {
      await dialog.getByRole('button', { name: 'Cancelar' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal((await suggestion(s.id)).status, 'pending', 'nothing changes before the accept');
      await page.close();
      continue;
    }
    // Edited text and title are what gets applied.
    await dialog.getByLabel('Conteúdo (Markdown)').fill('Rode os testes com pnpm test --run.');
    await diff.locator('.diff-add', { hasText: 'pnpm test --run.' }).waitFor();
    await dialog.getByLabel('Título').fill('Testes: pnpm test --run');
    await dialog.getByRole('button', { name: 'Aceitar', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await card(page, s.id).waitFor({ state: 'detached' });
    assert.equal(await memoryOf(p.id), '# Projeto\n\nlinha 1\nlinha 2\n\nRode os testes com pnpm test --run.');
    const after = await suggestion(s.id);
    assert.equal(after.status, 'accepted');
    assert.equal(after.title, 'Testes: pnpm test --run');
    assert.deepEqual(JSON.parse(after.payload), { content: 'Rode os testes com pnpm test --run.', extra: 7 }, 'other payload members are kept');
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('accept update_skill: a line diff of the current skill against the proposal', async () => {
  const p = await project('Skills');
  const skill = await api('POST', `/api/projects/${p.id}/skills`, { name: 'revisao', content: 'passo 1\npasso 2\npasso 3' });
  const s = await suggest({
    project_id: p.id,
    skill_id: skill.id,
    type: 'update_skill',
    title: 'Revisão com lint',
    payload: { name: 'revisao', content: 'passo 1\npasso 2 com lint\npasso 3' },
  });
  for (const viewport of [WIDE, PHONE]) {
    const page = await openPage(browser, `${k.url}/sugestoes?projeto=${p.id}`, { viewport });
    await card(page, s.id).getByRole('button', { name: 'Aceitar…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Aceitar sugestão' });
    const diff = dialog.getByLabel('Diferenças na skill revisao');
    await diff.locator('.diff-del', { hasText: 'passo 2' }).waitFor();
    await diff.locator('.diff-add', { hasText: 'passo 2 com lint' }).waitFor();
    assert.equal(await diff.locator('.diff-same').count(), 2);
    await shot(page, `suggestions-accept-skill-diff-${viewport.width}`);
    if (viewport === PHONE) {
      await dialog.getByRole('button', { name: 'Aceitar', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      const [now] = await api('GET', `/api/skills?project_id=${p.id}`);
      assert.equal(now.content, 'passo 1\npasso 2 com lint\npasso 3');
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('a suggestion without project needs one picked before it is accepted', async () => {
  const p = await project('Destino', 'base');
  const s = await suggest({ type: 'add_memory', title: 'Sugestão solta', payload: { content: 'vai para o Destino' } });
  const page = await openPage(browser, `${k.url}/sugestoes?tipo=add_memory`, { viewport: WIDE });
  await card(page, s.id).getByText('Sem projeto', { exact: true }).waitFor();
  await card(page, s.id).getByRole('button', { name: 'Aceitar…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Aceitar sugestão' });
  await dialog.getByText('Escolha o projeto para ver o que muda nele.').waitFor();
  await dialog.getByRole('button', { name: 'Aceitar', exact: true }).click();
  await dialog.getByRole('alert').getByText('Escolha o projeto que recebe esta sugestão.').waitFor();
  assert.equal((await suggestion(s.id)).status, 'pending');
  await dialog.getByLabel('Projeto').selectOption(p.id);
  await dialog.getByLabel('Memória depois de aceitar').locator('.diff-add', { hasText: 'vai para o Destino' }).waitFor();
  assert.equal(await dialog.getByRole('alert').count(), 0, 'the complaint goes once a project is picked');
  await shot(page, 'suggestions-accept-pick-project');
  await dialog.getByRole('button', { name: 'Aceitar', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await memoryOf(p.id), 'base\n\nvai para o Destino');
  const after = await suggestion(s.id);
  assert.equal(after.status, 'accepted');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('bulk accept: one request each, progress, and the one resolved meanwhile reported with the server message', async () => {
  const p = await project('Lote');
  const made = [];
  for (const n of [1, 2, 3, 4])
    made.push(await suggest({ project_id: p.id, type: 'create_skill', title: `Skill ${n}`, payload: { name: `skill-${n}`, content: `# Skill ${n}` } }));
  const page = await openPage(browser, `${k.url}/sugestoes?projeto=${p.id}`, { viewport: WIDE });
  await waitForLive(page);
  for (const s of made) await card(page, s.id).waitFor();
  await page.getByLabel('Selecionar todas visíveis').check();
  await page.getByText('4 selecionadas').waitFor();

  // The first accept is held until the progress was seen and another tab
  // rejected "Skill 3".
  const requests = [];
  let release;
  const gate = new Promise((r) => (release = r));
  await page.route('**/api/suggestions/*/accept', async (route) => {
    requests.push(route.request().url());
    if (requests.length === 1) await gate;
    await route.continue();
  });
  await page.getByRole('button', { name: 'Aceitar selecionadas' }).click();
  const report = page.getByRole('region', { name: 'Progresso da ação em lote' });
  await report.getByText('Aceitando… 0 de 4').waitFor();
  await api('POST', `/api/suggestions/${made[2].id}/reject`);
  release();
  await report.getByText('3 de 4 aceitas; 1 com erro.').waitFor();
  assert.equal(requests.length, 4, 'one request per suggestion');
  const failure = report.getByRole('alert');
  await failure.getByText('Skill 3').waitFor();
  await failure.getByText(/sugestão já resolvida/).waitFor();
  assert.equal(await report.locator('progress').getAttribute('value'), '4');
  await shot(page, 'suggestions-bulk-report');
  const skills = await api('GET', `/api/skills?project_id=${p.id}`);
  assert.deepEqual(skills.map((x) => x.name).sort(), ['skill-1', 'skill-2', 'skill-4']);
  // The accepted and the rejected one left the pending view.
  await page.getByText('Nenhuma sugestão com esses filtros').waitFor();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('reject, defer and retype in place; the keyboard moves and acts', async () => {
  const p = await project('Teclado');
  const make = (n, type = 'skill.learned') =>
    suggest({ project_id: p.id, type, title: `Item ${n}`, payload: { name: `item-${n}`, content: `conteúdo ${n}` } });
  // Created oldest first, so the list shows 5, 4, 3, 2, 1.
  const [s1, s2, s3, s4, s5] = [await make(1), await make(2), await make(3), await make(4, 'add_memory'), await make(5)];
  const page = await openPage(browser, `${k.url}/sugestoes?projeto=${p.id}`, { viewport: WIDE });
  await card(page, s1.id).waitFor();

  // Buttons.
  await card(page, s5.id).getByRole('button', { name: 'Rejeitar' }).click();
  await card(page, s5.id).waitFor({ state: 'detached' });
  assert.equal((await suggestion(s5.id)).status, 'rejected');
  await card(page, s4.id).getByRole('button', { name: 'Adiar' }).click();
  await card(page, s4.id).waitFor({ state: 'detached' });
  assert.equal((await suggestion(s4.id)).status, 'deferred');
  assert.equal(await card(page, s3.id).getByLabel('Tipo').count(), 1, 'skill types can be retyped');
  await card(page, s3.id).getByLabel('Tipo').selectOption('skill.variant');
  await card(page, s3.id).getByText('Variante de skill', { exact: true }).first().waitFor();
  assert.equal((await suggestion(s3.id)).type, 'skill.variant');

  // The selection followed the clicks, and passed on from the ones that left.
  await selected(page, s3.id).waitFor();
  // Keyboard: j/k move, r and d act on the selected one.
  await page.locator('h1').click();
  await page.keyboard.press('j');
  await selected(page, s2.id).waitFor();
  await page.keyboard.press('k');
  await selected(page, s3.id).waitFor();
  await page.keyboard.press('j');
  await page.keyboard.press('r');
  await card(page, s2.id).waitFor({ state: 'detached' });
  assert.equal((await suggestion(s2.id)).status, 'rejected');
  // The selection passes to the next one.
  await selected(page, s1.id).waitFor();
  await page.keyboard.press('d');
  await card(page, s1.id).waitFor({ state: 'detached' });
  assert.equal((await suggestion(s1.id)).status, 'deferred');
  await selected(page, s3.id).waitFor();
  // "a" opens the preview; nothing changes until accepted; keys do not act under the dialog.
  await page.keyboard.press('a');
  const dialog = page.getByRole('dialog', { name: 'Aceitar sugestão' });
  await dialog.getByText('Nova skill:').waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal((await suggestion(s3.id)).status, 'pending');

  // The deferred ones wait under their own status and can still be accepted.
  await page.getByLabel('Status').selectOption('deferred');
  await card(page, s1.id).waitFor();
  await card(page, s4.id).waitFor();
  assert.equal(await card(page, s4.id).getByRole('button', { name: 'Adiar' }).count(), 0);

  // The shortcuts list names the keys.
  await page.locator('h1').click();
  await page.keyboard.press('?');
  const help = page.getByRole('dialog', { name: 'Atalhos de teclado' });
  await help.getByText('Na página de Sugestões').waitFor();
  await help.getByText('Rejeita a selecionada').waitFor();
  await page.keyboard.press('Escape');
  await page.setViewportSize(PHONE);
  await page.reload();
  await card(page, s4.id).waitFor();
  await shot(page, 'suggestions-deferred-phone');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('live across tabs: accepted on the phone, gone from the wide screen', async () => {
  const p = await project('Abas');
  const wide = await openPage(browser, `${k.url}/sugestoes?projeto=${p.id}`, { viewport: WIDE });
  await waitForLive(wide);
  const s = await suggest({
    project_id: p.id,
    type: 'create_project',
    title: 'Projeto de docs',
    payload: { name: 'Docs', description: 'Site de documentação', dirs: ['/tmp/docs'], content: '# Docs' },
  });
  await card(wide, s.id).waitFor();
  await shot(wide, 'suggestions-list-wide');
  const phone = await openPage(browser, `${k.url}/sugestoes?projeto=${p.id}`, { viewport: PHONE });
  await card(phone, s.id).getByRole('button', { name: 'Aceitar…' }).click();
  const dialog = phone.getByRole('dialog', { name: 'Aceitar sugestão' });
  await dialog.getByText('Site de documentação').first().waitFor();
  await dialog.getByText('/tmp/docs').waitFor();
  await shot(phone, 'suggestions-accept-project-phone');
  await dialog.getByRole('button', { name: 'Cancelar' }).click();
  await shot(phone, 'suggestions-list-phone');
  await waitForLive(wide);
  await api('POST', `/api/suggestions/${s.id}/defer`);
  await card(wide, s.id).waitFor({ state: 'detached' });
  await card(phone, s.id).waitFor({ state: 'detached' });
  assert.deepEqual([...wide.errors, ...phone.errors], []);
  await wide.close();
  await phone.close();
});

test('paging: "Carregar mais" brings the older ones, newest first throughout', async () => {
  const p = await project('Páginas');
  const made = [];
  // Paging goes by creation time: each one is made in its own millisecond.
  for (let n = 1; n <= 53; n++) {
    made.push(await suggest({ project_id: p.id, type: 'add_memory', title: `Página ${n}`, payload: { content: `c${n}` } }));
    await new Promise((r) => setTimeout(r, 2));
  }
  const page = await openPage(browser, `${k.url}/sugestoes?projeto=${p.id}`, { viewport: WIDE });
  const cards = page.locator('[data-suggestion]');
  await card(page, made[52].id).waitFor();
  assert.equal(await cards.count(), 50);
  await page.getByRole('button', { name: 'Carregar mais' }).click();
  await card(page, made[0].id).waitFor();
  const shown = await cards.evaluateAll((els) => els.map((e) => e.dataset.suggestion));
  assert.deepEqual(shown, made.map((s) => s.id).reverse());
  await page.getByRole('button', { name: 'Carregar mais' }).waitFor({ state: 'detached' });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('one suggestion by its address: accepted there, resolved live from another tab, whatever its status', async () => {
  const p = await project('Endereço', 'base');
  const s = await suggest({ project_id: p.id, type: 'add_memory', title: 'Guardar o endereço', payload: { content: 'Só esta.' } });
  const other = await suggest({ project_id: p.id, type: 'add_memory', title: 'Outra da fila', payload: { content: 'outra' } });
  const page = await openPage(browser, `${k.url}/sugestoes?id=${s.id}`, { viewport: WIDE });
  await waitForLive(page);
  await card(page, s.id).waitFor();
  const bar = page.getByRole('region', { name: 'Uma só sugestão' });
  await bar.getByText('Mostrando uma só sugestão.').waitFor();
  await bar.getByText('Status: Pendente').waitFor();
  assert.equal(await page.locator('[data-suggestion]').count(), 1, 'the rest of the queue is not shown');
  assert.equal(await page.getByLabel('Status').count(), 0, 'no queue filters around one suggestion');
  await shot(page, 'suggestions-one-wide');

  // Accepted from here: the card stays, with its new status and no actions.
  await card(page, s.id).getByRole('button', { name: 'Aceitar…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Aceitar sugestão' });
  await dialog.getByLabel('Memória depois de aceitar').locator('.diff-add', { hasText: 'Só esta.' }).waitFor();
  await dialog.getByRole('button', { name: 'Aceitar', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  await card(page, s.id).getByText('Aceita', { exact: true }).waitFor();
  await bar.getByText('Status: Aceita').waitFor();
  assert.equal(await card(page, s.id).getByRole('button').count(), 0, 'a decided one offers no actions');
  assert.equal((await suggestion(s.id)).status, 'accepted');
  assert.equal(await memoryOf(p.id), 'base\n\nSó esta.');
  // Opened again, a decided one is shown all the same.
  await page.reload();
  await card(page, s.id).getByText('Aceita', { exact: true }).waitFor();

  // Resolved in another tab (here: through the API), the phone shows it live.
  const phone = await openPage(browser, `${k.url}/sugestoes?id=${other.id}`, { viewport: PHONE });
  await waitForLive(phone);
  await card(phone, other.id).getByRole('button', { name: 'Adiar' }).waitFor();
  await shot(phone, 'suggestions-one-phone');
  await api('POST', `/api/suggestions/${other.id}/reject`);
  await card(phone, other.id).getByText('Rejeitada', { exact: true }).waitFor();
  await phone.getByText('Status: Rejeitada').waitFor();
  assert.equal(await card(phone, other.id).getByRole('button', { name: 'Rejeitar' }).count(), 0);
  // The other one was not touched by that event.
  await card(page, s.id).getByText('Aceita', { exact: true }).waitFor();
  assert.equal(await page.getByText('Rejeitada', { exact: true }).count(), 0);
  assert.deepEqual([...page.errors, ...phone.errors], []);
  await phone.close();
  await page.close();
});

test('one suggestion by its address: an unknown id says so and leads back to the queue', async () => {
  const p = await project('Volta');
  const waiting = await suggest({ project_id: p.id, type: 'add_memory', title: 'Espera na fila', payload: { content: 'x' } });
  for (const viewport of [WIDE, PHONE]) {
    const page = await openPage(browser, `${k.url}/sugestoes?id=nao-existe`, { viewport });
    await page.getByText('Sugestão não encontrada').waitFor();
    assert.equal(await page.locator('[data-suggestion]').count(), 0);
    await shot(page, `suggestions-one-unknown-${viewport.width}`);
    await page.getByRole('link', { name: 'Ver toda a fila' }).click();
    await page.waitForURL('**/sugestoes');
    await card(page, waiting.id).waitFor();
    await page.getByLabel('Status').waitFor();
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});
