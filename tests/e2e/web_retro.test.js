// The retrospective wizard in the browser, over a small history of two CLIs
// (Claude Code and Codex) and a scripted model: the inventory with its
// progress and report, the scope planned into a run, the clusters renamed and
// approved, discarded and merged with the uncovered folders listed, the run
// paused by a failing batch with its error shown and resumed once the model
// answers, the review with one group accepted at once, reload and Back, and a
// phone screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { randomUUID } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { callOk, FAKES, startKelvra, tempDir } from './helpers.js';
import { launchBrowser } from './browser.js';
import { waitForHistory, writeClaudeSession } from './claude_sessions.js';
import { scriptedModel } from './scripted_model.js';
import { openPage, shot, waitForLive, fitsWidth } from './web_helpers.js';

const here = dirname(fileURLToPath(import.meta.url));
const CODEX_FIXTURE = resolve(
  here,
  '../fixtures/codex/sessions/2026/12/15/rollout-2026-12-15T02-20-40-01a27780-8495-74e3-b407-f734e4356e6d.jsonl',
);
const CODEX_FIXTURE_ID = '01a27780-8495-74e3-b407-f734e4356e6d';
const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1440, height: 900 };

// The history: folder, CLI and the task its session asks for (a folder may hold several).
const HISTORY = [
  ['/home/dev/alfa', 'claude-code', 'tarefa alfa um'],
  ['/home/dev/alfa', 'claude-code', 'tarefa alfa dois'],
  ['/home/dev/beta', 'claude-code', 'tarefa beta'],
  ['/home/dev/gama', 'codex', 'tarefa gama'],
  ['/home/dev/delta', 'codex', 'tarefa delta'],
  ['/home/dev/epsilon', 'codex', 'tarefa epsilon'],
];
// The model groups every folder but epsilon's.
const PROPOSAL = [
  { name: 'Alfa', description: 'Loja on-line', dirs: ['/home/dev/alfa'], existing_project_id: '' },
  { name: 'Beta', description: 'Experimentos', dirs: ['/home/dev/beta'], existing_project_id: '' },
  { name: 'Gama', description: 'API de pagamentos', dirs: ['/home/dev/gama'], existing_project_id: '' },
  { name: 'Delta', description: 'Painel da API', dirs: ['/home/dev/delta'], existing_project_id: '' },
];
const ALFA_FINDINGS = [
  { type: 'add_memory', title: 'Usar pnpm para dependências', content: 'O projeto instala pacotes com pnpm.', evidence: 'tarefa alfa um' },
  { type: 'add_memory', title: 'Deploy às sextas proibido', content: 'Nenhuma publicação sai na sexta-feira.', evidence: 'tarefa alfa dois' },
  { type: 'skill.learned', title: 'Rodar a suíte', name: 'rodar-suite', content: '1. pnpm test\n2. pnpm lint', evidence: 'tarefa alfa um' },
];
const GAMA_FINDINGS = [
  { type: 'add_memory', title: 'Chaves idempotentes nos pagamentos', content: 'Cada cobrança leva uma chave de idempotência.', evidence: 'tarefa gama' },
];
const DISTILL = 'destilador de conhecimento';
const BATCH_FAILURE = 'limite de uso do modelo atingido';  // the model's words; the run tells the CLI's failure
// Rules of the model: the clustering, the synthesis (nothing to propose) and
// each project's batch; the clustering, and the batch of the merged project,
// fail until the test lets them answer.
const rules = ({ clusterFails = false, gamaFails = false } = {}) => [
  { name: 'synthesis', when: ['Você recebe as SKILLS'], answer: [] },
  clusterFails
    ? { name: 'cluster', when: ['Agrupe as PASTAS'], answer: 'não sei agrupar' }
    : { name: 'cluster', when: ['Agrupe as PASTAS'], answer: PROPOSAL },
  { name: 'alfa', when: [DISTILL, 'tarefa alfa'], answer: ALFA_FINDINGS },
  gamaFails
    ? { name: 'gama', when: [DISTILL, 'tarefa gama'], fail: BATCH_FAILURE }
    : { name: 'gama', when: [DISTILL, 'tarefa gama'], answer: GAMA_FINDINGS },
];

// A conversation long enough to be worth a model call.
const conversation = (task) => [
  ['user', `${task}: ${'Contexto do trabalho a fazer. '.repeat(30)}`],
  ['assistant', [{ type: 'text', text: `Feito: ${task}. ${'Passos seguidos com cuidado. '.repeat(30)}` }]],
  ['user', 'Obrigado, funcionou.'],
];

// A Codex session made from the fixture, in another folder and with another task.
function writeCodexSession(home, dir, task) {
  const id = randomUUID();
  const folder = join(home, '.codex', 'sessions', '2026', '12', '15');
  mkdirSync(folder, { recursive: true });
  const text = readFileSync(CODEX_FIXTURE, 'utf8')
    .replaceAll(CODEX_FIXTURE_ID, id)
    .replaceAll('/home/dev/project', dir)
    .replaceAll('call the echo tool', `${task}: ${'Contexto do trabalho a fazer. '.repeat(30)}`);
  writeFileSync(join(folder, `rollout-2026-12-15T02-20-40-${id}.jsonl`), text);
}

let k, browser, model;
const api = (method, path, body) => callOk(k.url, method, path, body);

before(async () => {
  const root = tempDir();
  const home = join(root, 'home');
  const start = Date.now() - 5 * 86_400_000;
  HISTORY.forEach(([dir, cli, task], i) => {
    if (cli === 'claude-code') writeClaudeSession(home, { dir, title: task, start: start + i * 3_600_000, messages: conversation(task) });
    else writeCodexSession(home, dir, task);
  });
  model = scriptedModel(root, rules({ clusterFails: true, gamaFails: true }));
  // Each model call takes a second, so the page's waiting states can be seen.
  k = await startKelvra({ root, env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_SLEEP: '1', ...model.env } });
  await waitForHistory(k.url, HISTORY.length);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await k?.stop();
});

const countOf = (page, key) => page.getByTestId('run-counts').locator(`[data-count="${key}"] dd`);
const clusterCard = (page, name) => page.locator(`.retro-cluster[data-name="${name}"]`);

let runId;

test('retro: the inventory shows each CLI\'s progress and report, and the scope is planned into a run', async () => {
  const page = await openPage(browser, `${k.url}/retrospectiva`, { viewport: WIDE });
  await page.getByRole('heading', { level: 1, name: 'Retrospectiva' }).waitFor();
  await page.getByText('Nenhuma retrospectiva ainda').waitFor();
  await waitForLive(page);
  await page.getByRole('main').getByRole('link', { name: 'Nova retrospectiva' }).first().click();
  await page.waitForURL('**/retrospectiva/nova');

  await page.getByLabel('Janela (dias)').fill('0');
  await page.getByRole('button', { name: 'Inventariar' }).click();
  const report = page.getByTestId('inventory-report');
  await report.waitFor();
  // The same numbers the server reports for the whole history.
  const inv = await api('POST', '/api/retro/inventory', { window_days: 0 });
  for (const cli of ['claude-code', 'codex']) {
    const row = report.locator(`tr[data-cli="${cli}"]`);
    const want = inv.per_cli[cli];
    assert.equal(want.sessions, HISTORY.filter((h) => h[1] === cli).length, cli);
    assert.equal((await row.locator('[data-col="sessions"]').innerText()).trim(), String(want.sessions), cli);
    assert.equal((await row.locator('[data-col="known"]').innerText()).trim(), String(want.already_known), cli);
  }
  // Claude Code tells its progress: its bar stays at the end with every session read.
  const claudeSessions = HISTORY.filter((h) => h[1] === 'claude-code').length;
  const bar = page.getByTestId('inventory-progress').locator('[data-cli="claude-code"]');
  await bar.getByText(`${claudeSessions} de ${claudeSessions}`).waitFor();
  assert.equal(await bar.locator('progress').getAttribute('value'), String(claudeSessions));
  const pending = inv.estimated_invocations;
  assert.ok(pending > 0);
  assert.match(await page.getByTestId('estimate').innerText(), new RegExp(`\\(${pending} sessões ainda não analisadas\\)`));
  assert.match(await page.getByTestId('estimate').innerText(), new RegExp(`${Math.ceil(pending / 5)} lotes? de até 5`));
  await shot(page, 'retro-inventory-wide');

  // The scope: both CLIs, every folder (the filter only narrows the list shown), budgets.
  const folders = page.getByRole('list', { name: 'Pastas do histórico' });
  assert.equal(await folders.locator('li').count(), new Set(HISTORY.map((h) => h[0])).size);
  await page.getByLabel('Filtrar pastas').fill('gama');
  assert.deepEqual(await folders.locator('.retro-path').allInnerTexts(), ['/home/dev/gama']);
  await page.getByLabel('Filtrar pastas').fill('');
  await page.getByLabel('Chamadas no total').fill('50');
  await page.getByLabel('Chamadas por hora').fill('40');
  await page.getByRole('button', { name: 'Planejar' }).click();
  await page.waitForURL(/\/retrospectiva\/(?!nova)[^/]+$/);
  runId = decodeURIComponent(new URL(page.url()).pathname.split('/')[2]);
  await page.getByTestId('plan-result').getByText('Nenhuma transcrição precisou ser restaurada.').waitFor();

  const run = await api('GET', `/api/retro/runs/${runId}`);
  assert.equal(run.status, 'scoped');
  assert.deepEqual(JSON.parse(run.scope).clis.sort(), ['claude-code', 'codex']);
  assert.equal(JSON.parse(run.scope).dirs, null, 'every folder chosen is the whole history');
  assert.equal(run.budget_total, 50);
  assert.equal(run.budget_per_hour, 40);
  assert.equal(run.sessions.pending, HISTORY.length);
  assert.equal(await page.getByTestId('run-status').innerText(), 'planejada');
  assert.match(await page.getByTestId('run-budget').innerText(), /0 chamadas de 50 · até 40 por hora/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('retro: clusters are renamed and approved, discarded and merged; the folders left out are listed', async () => {
  const page = await openPage(browser, `${k.url}/retrospectiva/${runId}`, { viewport: WIDE });
  await waitForLive(page);
  await page.getByRole('heading', { name: 'Agrupamento em projetos' }).waitFor();
  await page.getByText('Nenhum grupo proposto ainda').waitFor();
  // An answer that is no list of projects: the server's reason is shown, and the proposal may be asked again.
  await page.getByRole('button', { name: 'Propor agrupamento' }).click();
  const refused = page.getByRole('alert').filter({ hasText: 'O agrupamento falhou:' });
  await refused.waitFor();
  assert.match(await refused.innerText(), /resposta do agrupamento não é um array JSON de projetos/);
  assert.equal(await page.locator('.retro-cluster').count(), 0);
  model.set(rules({ gamaFails: true }));
  await page.getByRole('button', { name: 'Propor agrupamento' }).click();
  // While the model works the page says so, with the time spent.
  await page.getByTestId('clustering').getByText(/O modelo está agrupando as pastas… \d+:\d\d/).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Propondo…' }).isDisabled(), true);
  await page.locator('.retro-cluster').nth(PROPOSAL.length - 1).waitFor();
  assert.equal(await page.locator('.retro-cluster').count(), PROPOSAL.length);
  assert.ok(model.calls().some((c) => c.name === 'cluster'));
  // Before any decision every folder but epsilon's is covered.
  await page.getByTestId('uncovered').locator('[data-dir="/home/dev/epsilon"]').waitFor();
  await shot(page, 'retro-clusters-wide');

  // Rename and approve.
  const alfa = clusterCard(page, 'Alfa');
  await alfa.getByLabel('Nome do projeto').fill('Loja Alfa');
  await alfa.getByRole('button', { name: 'Aprovar' }).click();
  await page.locator('.retro-decided li[data-decision="approved"]').filter({ hasText: 'Loja Alfa' }).waitFor();
  // Discard.
  await clusterCard(page, 'Beta').getByRole('button', { name: 'Descartar' }).click();
  await page.locator('.retro-decided li[data-decision="discarded"]').filter({ hasText: 'Beta' }).waitFor();
  // Merge two into a new project.
  await clusterCard(page, 'Gama').getByRole('checkbox').check();
  await page.getByText('Marque dois ou mais grupos').waitFor();
  await clusterCard(page, 'Delta').getByRole('checkbox').check();
  await page.getByLabel('Nome do projeto novo').fill('Pagamentos');
  await page.getByRole('button', { name: 'Unir 2 grupos' }).click();
  await page.getByText('Propostas a decidir').waitFor({ state: 'detached' });

  const projects = await api('GET', '/api/projects');
  const byName = new Map(projects.map((p) => [p.name, p]));
  assert.ok(byName.has('Loja Alfa'), 'the approved cluster made its project with the new name');
  assert.ok(byName.has('Pagamentos'), 'the merged clusters made one project');
  assert.ok(!byName.has('Beta') && !byName.has('Alfa'));
  const clusters = await api('GET', `/api/retro/runs/${runId}/clusters`);
  const decisions = Object.fromEntries(clusters.map((c) => [c.name, [c.decision, c.approved_project_id]]));
  assert.deepEqual(decisions, {
    Alfa: ['approved', byName.get('Loja Alfa').id],
    Beta: ['discarded', null],
    Gama: ['approved', byName.get('Pagamentos').id],
    Delta: ['approved', byName.get('Pagamentos').id],
  });
  // The folders no standing cluster covers, as the server tells them.
  const uncovered = await api('GET', `/api/retro/runs/${runId}/uncovered`);
  assert.ok(uncovered.some((u) => u.dir === '/home/dev/epsilon'));
  const shown = await page.getByTestId('uncovered').locator('[data-dir]').evaluateAll((els) => els.map((e) => e.dataset.dir));
  assert.deepEqual(shown.sort(), uncovered.map((u) => u.dir).sort());

  // A reload keeps the step.
  await page.reload();
  await page.getByRole('heading', { name: 'Agrupamento em projetos' }).waitFor();
  await page.locator('.retro-decided li').nth(PROPOSAL.length - 1).waitFor();
  assert.equal(await page.locator('.retro-decided li').count(), PROPOSAL.length);
  assert.equal(await page.locator('.retro-cluster').count(), 0);
  await shot(page, 'retro-clusters-decided-wide');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('retro: a failing batch pauses the run with its error; once the model answers it resumes to the end', async () => {
  const page = await openPage(browser, `${k.url}/retrospectiva/${runId}`, { viewport: WIDE });
  await waitForLive(page);
  await page.getByRole('link', { name: 'Seguir para a execução' }).click();
  await page.waitForURL(`**/retrospectiva/${runId}/execucao`);
  await page.getByRole('button', { name: 'Iniciar' }).click();

  const paused = page.getByTestId('paused');
  await paused.getByText('Execução pausada').waitFor();
  await page.getByRole('button', { name: 'Retomar' }).waitFor();
  assert.ok(model.calls().some((c) => c.name === 'gama'), 'the failing batch asked the model');
  let run = await api('GET', `/api/retro/runs/${runId}`);
  assert.equal(run.status, 'paused');
  assert.notEqual(run.last_error, '');
  assert.equal(await paused.getByTestId('last-error').innerText(), `Último erro: ${run.last_error}`);
  // Sessions of folders no cluster covers stay pending for good: told apart from those to analyse.
  const skipped = (await api('GET', `/api/retro/runs/${runId}/uncovered`)).reduce((n, u) => n + u.sessions, 0);
  assert.equal(skipped, HISTORY.filter(([dir]) => ['/home/dev/beta', '/home/dev/epsilon'].includes(dir)).length);
  await countOf(page, 'skipped').filter({ hasText: String(skipped) }).waitFor();
  for (const key of ['done', 'failed']) assert.equal(await countOf(page, key).innerText(), String(run.sessions[key]), key);
  assert.equal(await countOf(page, 'pending').innerText(), String(run.sessions.pending - skipped));
  // The merged project's two sessions wait for the next try.
  assert.ok(run.sessions.pending - skipped >= 2);
  assert.match(await countOf(page, 'budget').innerText(), new RegExp(`^${run.llm_calls} chamadas? de 50`));
  await shot(page, 'retro-paused-wide');

  // The model answers again: resumed, the run goes to the end.
  model.set(rules());
  await page.getByRole('button', { name: 'Retomar' }).click();
  await page.getByTestId('run-progress').locator('progress').waitFor();
  await page.getByRole('button', { name: 'Pausar' }).waitFor();
  await page.getByText('Execução concluída.').waitFor();
  await page.getByTestId('last-error').waitFor({ state: 'detached' });
  run = await api('GET', `/api/retro/runs/${runId}`);
  assert.equal(run.status, 'done');
  assert.equal(run.last_error, '');
  // Approved sessions are done; epsilon's and the discarded folder's never ran.
  assert.equal(run.sessions.failed, 0);
  await countOf(page, 'done').filter({ hasText: String(run.sessions.done) }).waitFor();
  assert.equal(await countOf(page, 'pending').innerText(), '0');
  assert.equal(run.sessions.pending, skipped);
  const approvedSessions = HISTORY.filter(([dir]) => !['/home/dev/beta', '/home/dev/epsilon'].includes(dir)).length;
  assert.equal(run.sessions.done, approvedSessions);
  const overall = page.locator('progress.retro-overall');
  assert.equal(await overall.getAttribute('value'), String(run.sessions.done + run.sessions.failed));
  assert.equal(await overall.getAttribute('max'), String(run.sessions.done + run.sessions.failed));
  assert.match(await countOf(page, 'budget').innerText(), new RegExp(`^${run.llm_calls} chamadas de 50`));
  assert.ok(run.llm_calls >= 3, 'the clustering and the two batches at least');
  assert.equal(await countOf(page, 'skipped').innerText(), String(skipped));
  await shot(page, 'retro-done-wide');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('retro: the review groups by project and type; one group is accepted at once; reload and Back keep the step', async () => {
  const page = await openPage(browser, `${k.url}/retrospectiva/${runId}/execucao`, { viewport: WIDE });
  await page.getByRole('link', { name: 'Revisar os resultados' }).click();
  await page.waitForURL(`**/retrospectiva/${runId}/revisao`);
  await page.getByRole('heading', { name: 'Revisão dos resultados' }).waitFor();

  const batch = await api('GET', `/api/retro/runs/${runId}/batch`);
  const projects = new Map((await api('GET', '/api/projects')).map((p) => [p.name, p.id]));
  const alfaId = projects.get('Loja Alfa');
  const alfa = batch.find((p) => p.project_id === alfaId);
  assert.ok(alfa, 'the approved project has suggestions to review');
  const memories = alfa.groups.find((g) => g.type === 'add_memory');
  assert.ok(memories && memories.count >= 1);
  // Every group of the server is shown under its project, with its count.
  for (const p of batch)
    for (const g of p.groups) {
      const row = page.locator(`[data-project="${p.project_id}"] [data-type="${g.type}"]`);
      assert.equal(await row.locator('.badge').innerText(), String(g.count), `${p.project_id} ${g.type}`);
    }
  await page.locator(`[data-project="${alfaId}"] h3`).getByText('Loja Alfa').waitFor();
  await shot(page, 'retro-review-wide');

  const row = page.locator(`[data-project="${alfaId}"] [data-type="add_memory"]`);
  await row.getByRole('button', { name: /^Aceitar todas/ }).click();
  const result = page.getByTestId('bulk-result');
  await result.getByText(`${memories.count} ${memories.count === 1 ? 'aceita' : 'aceitas'}`).waitFor();
  await row.waitFor({ state: 'detached' });
  for (const s of memories.items) assert.equal((await api('GET', `/api/suggestions/${s.id}`)).status, 'accepted', s.title);
  // The other groups are untouched.
  const after = await api('GET', `/api/retro/runs/${runId}/batch`);
  const left = (after ?? []).flatMap((p) => p.groups.map((g) => `${p.project_id}/${g.type}/${g.count}`)).sort();
  const want = batch
    .flatMap((p) => p.groups.filter((g) => !(p.project_id === alfaId && g.type === 'add_memory')).map((g) => `${p.project_id}/${g.type}/${g.count}`))
    .sort();
  assert.deepEqual(left, want);
  assert.equal(await page.getByRole('link', { name: 'Revisar uma a uma na fila' }).getAttribute('href'), '/sugestoes');

  // Reload keeps the review; Back returns to the execution, and Back again to the list.
  await page.reload();
  await page.getByRole('heading', { name: 'Revisão dos resultados' }).waitFor();
  await page.goBack();
  await page.waitForURL(`**/retrospectiva/${runId}/execucao`);
  await page.getByRole('heading', { name: 'Execução' }).waitFor();
  await page.goForward();
  await page.getByRole('heading', { name: 'Revisão dos resultados' }).waitFor();
  await page.getByRole('link', { name: '← Todas as retrospectivas' }).click();
  const listed = page.locator(`[data-run="${runId}"]`);
  await listed.waitFor();
  assert.equal(await listed.getAttribute('data-status'), 'done');
  await listed.getByText('concluída').waitFor();
  await shot(page, 'retro-list-wide');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('retro: every step fits a phone screen', async () => {
  const page = await openPage(browser, `${k.url}/retrospectiva`, { viewport: PHONE, isMobile: true, hasTouch: true });
  await page.locator(`[data-run="${runId}"]`).waitFor();
  await fitsWidth(page, 'list');
  await shot(page, 'retro-list-phone');
  for (const step of ['agrupamento', 'execucao', 'revisao']) {
    await page.goto(`${k.url}/retrospectiva/${runId}/${step}`);
    await page.locator(`.retro-run[data-step="${step}"]`).waitFor();
    await page.locator('.loading').first().waitFor({ state: 'detached' });
    await fitsWidth(page, step);
    await shot(page, `retro-${step}-phone`);
  }
  await page.goto(`${k.url}/retrospectiva/nova`);
  await page.getByRole('button', { name: 'Inventariar' }).click();
  await page.getByTestId('inventory-report').waitFor();
  await page.getByRole('button', { name: 'Planejar' }).waitFor();
  await fitsWidth(page, 'new');
  await shot(page, 'retro-new-phone');
  assert.deepEqual(page.errors, []);
  await page.close();
});
