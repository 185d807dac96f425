// The retrospective analysis end to end with the real binary: histories of
// several CLIs in a temporary HOME, the model steered by scripted rules
// through the fake CLIs, and everything seen through the HTTP API and the
// live event stream: a full run up to the bulk review, a pause that kills a
// hung call, a restart mid-run, an exhausted budget, a failing batch, and the
// secret scan with its suppression.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, readdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startKelvra, call, callOk, followEvents, tempDir, FAKES, until } from './helpers.js';
import { scriptedModel } from './scripted_model.js';

const here = dirname(fileURLToPath(import.meta.url));
const FIXTURES = resolve(here, '../fixtures');
const CLAUDE = {
  file: join(FIXTURES, 'claude/projects/-home-dev-project/b693caf5-b684-493e-adfa-072650734236.jsonl'),
  id: 'b693caf5-b684-493e-adfa-072650734236',
};
const CODEX = {
  file: join(FIXTURES, 'codex/sessions/2026/12/15/rollout-2026-12-15T02-20-40-01a27780-8495-74e3-b407-f734e4356e6d.jsonl'),
  id: '01a27780-8495-74e3-b407-f734e4356e6d',
};
const PI = {
  file: join(FIXTURES, 'pi/sessions/--home-dev-project--/2026-12-15T02-21-01-421Z_01a27780-d46c-7290-a0c9-5a494e56ee74.jsonl'),
  id: '01a27780-d46c-7290-a0c9-5a494e56ee74',
};
const FIXTURE_DIR = '/home/dev/project';

// Texts that tell the prompts apart (the builders' own wording).
const CLUSTER_PROMPT = 'Agrupe as PASTAS';
const DISTILL_PROMPT = 'Você é um destilador de conhecimento';
const SYNTH_PROMPT = 'Você recebe as SKILLS e MEMÓRIAS';

// An id of the same shape as the fixture's, its last digits replaced by n.
const idLike = (id, n) => id.slice(0, id.length - 6) + String(n).padStart(6, '0');

// A line of the session's own conversation that makes it worth distilling: a
// failure, a marker the model rules can match, and enough text.
const conversation = (marker) =>
  `erro ao compilar em ${marker}: o build falhou; depois corrigimos usando pnpm. ${'detalhe '.repeat(60)}`;

// Writes one session of `cli` that ran in `dir` into the HOME, made from the
// real program's fixture with its own id; `extra` is appended to what the user said.
function writeSession(home, cli, dir, n, marker, extra = '') {
  const said = conversation(marker) + extra;
  if (cli === 'claude-code') {
    const id = idLike(CLAUDE.id, n);
    const folder = join(home, '.claude/projects', dir.replaceAll('/', '-'));
    mkdirSync(folder, { recursive: true });
    let text = readFileSync(CLAUDE.file, 'utf8').replaceAll(CLAUDE.id, id).replaceAll(FIXTURE_DIR, dir);
    text += JSON.stringify({
      type: 'user', sessionId: id, uuid: `${id}-extra`, timestamp: '2026-12-15T03:00:00.000Z', cwd: dir,
      message: { role: 'user', content: said },
    }) + '\n';
    writeFileSync(join(folder, `${id}.jsonl`), text);
    return id;
  }
  if (cli === 'codex') {
    const id = idLike(CODEX.id, n);
    const folder = join(home, '.codex/sessions/2026/12/15');
    mkdirSync(folder, { recursive: true });
    let text = readFileSync(CODEX.file, 'utf8').replaceAll(CODEX.id, id).replaceAll(FIXTURE_DIR, dir);
    text += JSON.stringify({
      timestamp: '2026-12-15T02:20:42.000Z', type: 'response_item',
      payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: said }] },
    }) + '\n';
    writeFileSync(join(folder, `rollout-2026-12-15T02-20-40-${id}.jsonl`), text);
    return id;
  }
  if (cli === 'pidev') {
    const id = idLike(PI.id, n);
    const folder = join(home, '.pi/agent/sessions', `-${dir.replaceAll('/', '-')}--`);
    mkdirSync(folder, { recursive: true });
    let text = readFileSync(PI.file, 'utf8').replaceAll(PI.id, id).replaceAll(FIXTURE_DIR, dir);
    text += JSON.stringify({
      type: 'message', id: `x${n}`, parentId: '545cc743', timestamp: '2026-12-15T02:21:02.000Z',
      message: { role: 'user', content: [{ type: 'text', text: said }], timestamp: 1797301262000 },
    }) + '\n';
    writeFileSync(join(folder, `2026-12-15T02-21-01-421Z_${id}.jsonl`), text);
    return id;
  }
  throw new Error('cli desconhecida ' + cli);
}

// Polls an async predicate until it gives something truthy.
// A distillation answer of project memories with the given titles.
const memories = (...titles) =>
  titles.map((t) => ({ type: 'add_memory', title: t, content: `Lembrar: ${t}.`, evidence: `visto em ${t}` }));

// A server over a HOME of the given sessions ([cli, dir, marker, extra]), the
// model answering by `rules`. `root` starts again over an earlier server's data.
async function startOver(sessions, rules, { root, model } = {}) {
  root = root || tempDir('kelvra-retro-');
  const home = join(root, 'home');
  sessions.forEach(([cli, dir, marker, extra], i) => writeSession(home, cli, dir, i + 1, marker, extra));
  model = model || scriptedModel(root, rules);
  const k = await startKelvra({ root, env: { PATH: `${FAKES}:${process.env.PATH}`, ...model.env } });
  const events = await followEvents(k.url);
  return { k, model, events, root };
}

async function stopAll(s, opts = {}) {
  s.events?.ws.close();
  await s.k?.stop(opts);
  if (!opts.keep) endModelProcesses(s.root);
}

const get = (k, path) => callOk(k.url, 'GET', path);
const post = (k, path, body) => callOk(k.url, 'POST', path, body);

const SCOPE = { clis: ['claude-code', 'codex', 'pidev'], window_days: 0, adapter: 'claude-code', model: '' };

// Plans a run over the whole history of the three CLIs (its sessions are imported as it is planned).
async function plan(k, body = {}) {
  const created = await call(k.url, 'POST', '/api/retro/runs', { body: { scope: SCOPE, ...body } });
  assert.equal(created.status, 201, created.text);
  return created.json;
}

// Clusters the run with the model's proposal and approves every cluster.
async function clusterAndApprove(k, runId) {
  const clusters = await post(k, `/api/retro/runs/${runId}/cluster`);
  for (const c of clusters) await post(k, `/api/retro/clusters/${c.id}/approve`, {});
  return clusters;
}

// The scripted model processes still alive for this test's rules file: a
// hung call, until the server kills it.
function modelProcesses(root) {
  const mark = `SCRIPTED_MODEL=${join(root, 'model-rules.json')}`;
  const out = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('scripted_model.js')) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(mark)) out.push(Number(pid));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return out;
}
// Ends the model processes this test left, one by one by their id.
function endModelProcesses(root) {
  for (const pid of modelProcesses(root)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

const runOf = (k, id) => get(k, `/api/retro/runs/${id}`);
const statusIs = (k, id, ...want) =>
  until(async () => {
    const r = await runOf(k, id);
    return want.includes(r.status) && r;
  }, `run ${want.join('/')}`);
const callsNamed = (model, name) => model.calls().filter((c) => c.name === name).length;

test('a full run over several CLIs: inventory, plan, clusters, approval, batches, review in bulk', async () => {
  const sessions = [
    ['claude-code', '/home/dev/alpha', 'marca-alpha'],
    ['codex', '/home/dev/alpha', 'marca-alpha'],
    ['pidev', '/home/dev/beta', 'marca-beta'],
    ['claude-code', '/home/dev/beta', 'marca-beta'],
    ['codex', '/home/dev/gamma', 'marca-gamma'],
  ];
  const clusterRule = { name: 'cluster', when: [CLUSTER_PROMPT], answer: [
    { name: 'Alpha', description: 'a loja', dirs: ['/home/dev/alpha'], existing_project_id: '' },
    { name: 'Beta', description: 'o site', dirs: ['/home/dev/beta'], existing_project_id: 'projeto-que-nao-existe' },
  ] };
  // Once the projects exist: the skills name theirs, as the model reads it from the transcripts' headers.
  const batchRules = (alpha) => [
    { name: 'alpha', when: [DISTILL_PROMPT, 'marca-alpha'], answer: [
      ...memories('Usar pnpm na loja alpha'),
      { type: 'skill.learned', title: 'Gerar o pacote de release da loja', name: 'gerar-pacote', content: '1. pnpm build', evidence: 'repetida em 2 sessões', project_id: alpha },
      { type: 'skill.learned', title: 'Publicar a loja no servidor de produção', name: 'publicar-loja', content: '1. rsync dist', evidence: 'repetida em 2 sessões', project_id: alpha },
    ] },
    { name: 'beta', when: [DISTILL_PROMPT, 'marca-beta'], answer: memories('O site beta publica pela pipeline azul') },
    { name: 'synth', when: [SYNTH_PROMPT], answer: [
      { type: 'skill.learned', title: 'Fluxo completo de entrega da loja alpha', name: 'entrega-loja', content: '1. gerar o pacote\n2. publicar', evidence: 'unifica: Gerar o pacote; Publicar a loja' },
    ] },
  ];
  const s = await startOver(sessions, [clusterRule]);
  const { k, model, events } = s;
  try {
    const inv = await post(k, '/api/retro/inventory', { window_days: 0 });
    for (const cli of ['claude-code', 'codex', 'pidev']) assert.ok(inv.per_cli[cli]?.sessions >= 1, JSON.stringify(inv));
    assert.ok(inv.estimated_invocations >= 1, JSON.stringify(inv));

    const run = await plan(k, { budget_total: 0 });
    assert.equal(run.status, 'scoped', JSON.stringify(run));
    const planned = await runOf(k, run.id);
    assert.equal(planned.sessions.pending, sessions.length, JSON.stringify(planned));

    const clusters = await post(k, `/api/retro/runs/${run.id}/cluster`);
    assert.deepEqual(clusters.map((c) => c.name).sort(), ['Alpha', 'Beta']);
    // The unknown project named by the model is proposed as a new one.
    assert.equal(clusters.find((c) => c.name === 'Beta').existing_project_id, null, JSON.stringify(clusters));
    assert.equal((await runOf(k, run.id)).status, 'clustered');
    assert.deepEqual(await get(k, `/api/retro/runs/${run.id}/uncovered`), [{ dir: '/home/dev/gamma', sessions: 1 }]);
    const projects = {};
    for (const c of clusters) projects[c.name] = (await post(k, `/api/retro/clusters/${c.id}/approve`, {})).project_id;

    model.set([clusterRule, ...batchRules(projects.Alpha)]);
    await post(k, `/api/retro/runs/${run.id}/start`);
    const done = await statusIs(k, run.id, 'done', 'paused');
    assert.equal(done.status, 'done', JSON.stringify(done));
    assert.equal(done.sessions.done, 4, JSON.stringify(done));
    assert.equal(done.sessions.pending, 1, 'the folder left out stays pending');
    assert.equal(callsNamed(model, 'alpha'), 1);
    assert.equal(callsNamed(model, 'beta'), 1);
    assert.equal(callsNamed(model, 'synth'), 1, 'only the project with two skills is synthesised');
    assert.equal(callsNamed(model, null), 0, JSON.stringify(model.calls()));
    await until(() => events.list.find((e) => e.type === 'retro.run.finished' && e.payload.run_id === run.id), 'retro.run.finished');
    assert.ok(events.list.some((e) => e.type === 'retro.run.started' && e.payload.run_id === run.id));

    // The suggestions carry the run's origin and come grouped per project and type.
    const all = await get(k, '/api/suggestions?status=pending');
    const items = all.items ?? all;
    const mine = items.filter((x) => x.origin === 'retroativa');
    assert.equal(mine.length, 5, JSON.stringify(items));
    assert.ok(mine.some((x) => x.title === 'Fluxo completo de entrega da loja alpha'), 'the synthesised workflow');
    const batch = await get(k, `/api/retro/runs/${run.id}/batch`);
    const byProject = Object.fromEntries(batch.map((p) => [p.project_id, p.groups]));
    const counts = (groups) => groups.map((g) => [g.type, g.count]).sort();
    assert.deepEqual(counts(byProject[projects.Alpha]), [['add_memory', 1], ['skill.learned', 3]]);
    assert.deepEqual(counts(byProject[projects.Beta]), [['add_memory', 1]]);

    // Consolidation reaches the review queue: each survivor's update is an event carrying its record.
    for (const item of batch.flatMap((p) => p.groups).flatMap((g) => g.items)) {
      const ev = events.list.find((e) => e.type === 'suggestion.resolved' && e.payload.id === item.id);
      assert.ok(ev, `no update event for ${item.title}`);
      assert.equal(JSON.parse(ev.payload.payload).occurrences, 1, JSON.stringify(ev.payload));
    }

    const bulk = async (project, type, action, resolved) => {
      const out = await post(k, `/api/retro/runs/${run.id}/bulk`, { project_id: projects[project], type, action });
      assert.equal(out.resolved, resolved, JSON.stringify(out));
      assert.deepEqual(out.errors, []);
    };
    await bulk('Alpha', 'add_memory', 'accepted', 1);
    await bulk('Alpha', 'skill.learned', 'rejected', 3);
    await bulk('Beta', 'add_memory', 'rejected', 1);
    assert.equal(await get(k, `/api/retro/runs/${run.id}/batch`), null);
    const memory = await get(k, `/api/projects/${projects.Alpha}/memory`);
    assert.match(JSON.stringify(memory), /Usar pnpm na loja alpha/);
  } finally {
    await stopAll(s);
  }
});

// Two folders of two sessions each, clustered into two approved projects.
const TWO_PROJECTS = [
  ['claude-code', '/home/dev/alpha', 'marca-alpha'],
  ['codex', '/home/dev/alpha', 'marca-alpha'],
  ['pidev', '/home/dev/beta', 'marca-beta'],
  ['claude-code', '/home/dev/beta', 'marca-beta'],
];
const CLUSTER_RULE = { name: 'cluster', when: [CLUSTER_PROMPT], answer: [
  { name: 'Alpha', description: 'a loja', dirs: ['/home/dev/alpha'], existing_project_id: '' },
  { name: 'Beta', description: 'o site', dirs: ['/home/dev/beta'], existing_project_id: '' },
] };
const SYNTH_RULE = { name: 'synth', when: [SYNTH_PROMPT], answer: [] };
const MARKER = { Alpha: 'marca-alpha', Beta: 'marca-beta' };

// A server over TWO_PROJECTS with a run planned, clustered and approved.
// The batches go one project at a time in the order of the projects' ids:
// `first` and `second` name them (Alpha or Beta), so a test can steer the
// model per batch.
async function approvedRun(runBody = {}, sessions = TWO_PROJECTS) {
  const s = await startOver(sessions, [CLUSTER_RULE, SYNTH_RULE]);
  const run = await plan(s.k, runBody);
  const clusters = await post(s.k, `/api/retro/runs/${run.id}/cluster`);
  const projects = {};
  for (const c of clusters) projects[c.name] = (await post(s.k, `/api/retro/clusters/${c.id}/approve`, {})).project_id;
  const [first, second] = Object.keys(projects).sort((a, b) => (projects[a] < projects[b] ? -1 : 1));
  return { ...s, run, projects, first, second };
}
// A distillation rule for one project's batch.
const batchRule = (project, extra) => ({ name: project, when: [DISTILL_PROMPT, MARKER[project]], ...extra });
const answers = (project) => batchRule(project, { answer: memories(`Aprendizado de ${project}`) });

test('a pause kills the hung call at once, keeps its batch pending, and resume finishes', async () => {
  const s = await approvedRun();
  const { k, model, run, first, second } = s;
  try {
    model.set([CLUSTER_RULE, SYNTH_RULE, answers(first), batchRule(second, { name: 'hang', hang: true })]);
    await post(k, `/api/retro/runs/${run.id}/start`);
    await until(() => callsNamed(model, 'hang') === 1 && modelProcesses(s.root).length > 0, 'the hung call');
    const before = await runOf(k, run.id);
    assert.equal(before.status, 'running');
    assert.equal(before.sessions.done, 2, JSON.stringify(before));

    const paused = await post(k, `/api/retro/runs/${run.id}/pause`);
    assert.deepEqual(paused, { status: 'paused' });
    // The call is killed, far sooner than the runner's time limit (600 s by default).
    await until(() => modelProcesses(s.root).length === 0, 'the hung model process to be killed');
    const after = await statusIs(k, run.id, 'paused');
    assert.equal(after.sessions.pending, 2, 'the batch of the killed call stays pending');
    assert.equal(after.sessions.done, 2);
    assert.equal(after.sessions.failed, 0);
    const calls = model.calls().length;

    model.set([CLUSTER_RULE, SYNTH_RULE, answers(first), answers(second)]);
    await post(k, `/api/retro/runs/${run.id}/resume`);
    const done = await statusIs(k, run.id, 'done');
    assert.deepEqual(done.sessions, { pending: 0, done: 4, failed: 0 });
    assert.equal(callsNamed(model, first), 1, 'the batch done before the pause is not sent again');
    assert.equal(callsNamed(model, second), 1);
    assert.equal(model.calls().length - calls, 1 + callsNamed(model, 'synth'), JSON.stringify(model.calls()));
  } finally {
    await stopAll(s);
  }
});

test('a pause while the clustering model hangs kills the call and stays paused; clustering again works', async () => {
  const s = await startOver(TWO_PROJECTS, [{ name: 'hang', when: [CLUSTER_PROMPT], hang: true }]);
  const { k, model } = s;
  try {
    const run = await plan(k);
    // The clustering request waits for the model; the pause comes meanwhile.
    const clustering = call(k.url, 'POST', `/api/retro/runs/${run.id}/cluster`);
    await until(() => callsNamed(model, 'hang') === 1 && modelProcesses(s.root).length > 0, 'the hung clustering call');
    assert.equal((await runOf(k, run.id)).status, 'clustering');
    assert.deepEqual(await post(k, `/api/retro/runs/${run.id}/pause`), { status: 'paused' });
    const answer = await clustering;
    assert.equal(answer.status, 500, answer.text);
    await until(() => modelProcesses(s.root).length === 0, 'the hung model process to be killed');
    assert.equal((await runOf(k, run.id)).status, 'paused', 'the end of the clustering keeps the pause');
    assert.deepEqual(await get(k, `/api/retro/runs/${run.id}/clusters`), []);

    model.set([CLUSTER_RULE]);
    const clusters = await post(k, `/api/retro/runs/${run.id}/cluster`);
    assert.deepEqual(clusters.map((c) => c.name).sort(), ['Alpha', 'Beta']);
    assert.equal((await runOf(k, run.id)).status, 'clustered');
  } finally {
    await stopAll(s);
  }
});

test('a restart mid-run comes back paused by the restart, and resume sends only what was left', async () => {
  const s = await approvedRun();
  const { model, run, first, second } = s;
  let again;
  try {
    model.set([CLUSTER_RULE, SYNTH_RULE, answers(first), batchRule(second, { name: 'hang', hang: true })]);
    await post(s.k, `/api/retro/runs/${run.id}/start`);
    await until(() => callsNamed(model, 'hang') === 1, 'the hung call');
    assert.equal((await runOf(s.k, run.id)).status, 'running');
    await stopAll(s, { keep: true });
    // A server stopped by a signal leaves its hung call behind; it must not answer into the next one.
    endModelProcesses(s.root);

    model.set([CLUSTER_RULE, SYNTH_RULE, answers(first), answers(second)]);
    again = await startOver([], null, { root: s.root, model });
    const back = await runOf(again.k, run.id);
    assert.equal(back.status, 'paused', JSON.stringify(back));
    assert.equal(back.last_error, 'servidor reiniciado');
    assert.deepEqual(back.sessions, { pending: 2, done: 2, failed: 0 });

    await post(again.k, `/api/retro/runs/${run.id}/resume`);
    const done = await statusIs(again.k, run.id, 'done');
    assert.deepEqual(done.sessions, { pending: 0, done: 4, failed: 0 });
    assert.equal(done.last_error, '');
    assert.equal(callsNamed(model, first), 1, 'the batch finished before the restart is not sent again');
    assert.equal(callsNamed(model, second), 1);
  } finally {
    if (again) await stopAll(again);
    else await stopAll(s);
  }
});

test('an exhausted budget pauses the run with its reason; more budget lets it finish', async () => {
  // The clustering call and one batch fit in a total of two calls.
  const s = await approvedRun({ budget_total: 2 });
  const { k, model, run, first, second } = s;
  try {
    model.set([CLUSTER_RULE, SYNTH_RULE, answers(first), answers(second)]);
    await post(k, `/api/retro/runs/${run.id}/start`);
    const paused = await statusIs(k, run.id, 'paused', 'done');
    assert.equal(paused.status, 'paused', JSON.stringify(paused));
    assert.equal(paused.llm_calls, 2);
    assert.deepEqual(paused.sessions, { pending: 2, done: 2, failed: 0 });
    const ev = await until(() => s.events.list.find((e) => e.type === 'retro.run.paused' && e.payload.run_id === run.id), 'retro.run.paused');
    assert.equal(ev.payload.reason, 'budget_total', JSON.stringify(ev.payload));
    assert.equal(callsNamed(model, first), 1);
    assert.equal(callsNamed(model, second), 0, 'no call past the budget');

    // The same scope again gives the same open run, with the new budget.
    const same = await plan(k, { budget_total: 0 });
    assert.equal(same.id, run.id);
    await post(k, `/api/retro/runs/${run.id}/resume`);
    const done = await statusIs(k, run.id, 'done');
    assert.deepEqual(done.sessions, { pending: 0, done: 4, failed: 0 });
    assert.equal(callsNamed(model, second), 1);
  } finally {
    await stopAll(s);
  }
});

test('a failing batch pauses with its error; failing again its sessions count as failed and the run goes on', async () => {
  const s = await approvedRun();
  const { k, model, run, first, second } = s;
  try {
    model.set([CLUSTER_RULE, SYNTH_RULE, answers(first), batchRule(second, { name: 'fail', fail: 'limite de uso excedido' })]);
    await post(k, `/api/retro/runs/${run.id}/start`);
    const paused = await statusIs(k, run.id, 'paused', 'done');
    assert.equal(paused.status, 'paused', JSON.stringify(paused));
    // The runner's text of the failed call (the CLI's exit).
    assert.match(paused.last_error, /claude-code/);
    assert.deepEqual(paused.sessions, { pending: 2, done: 2, failed: 0 });
    const ev = await until(() => s.events.list.find((e) => e.type === 'retro.run.paused' && e.payload.run_id === run.id), 'retro.run.paused');
    assert.equal(ev.payload.reason, 'erro');
    assert.equal(ev.payload.error, paused.last_error);

    await post(k, `/api/retro/runs/${run.id}/resume`);
    const done = await statusIs(k, run.id, 'done');
    assert.deepEqual(done.sessions, { pending: 0, done: 2, failed: 2 });
    assert.equal(done.last_error, paused.last_error, 'the failure stays visible');
    assert.equal(callsNamed(model, 'fail'), 2);
    assert.equal(callsNamed(model, first), 1);
  } finally {
    await stopAll(s);
  }
});

test('a leaked secret is proposed masked, never in full; rejecting it keeps a later run from reporting it', async () => {
  const KEY = 'AKIAQ7ZR3WXNB2K5TY4M';
  const OTHER_KEY = 'AKIAJ4HV8PLM2QX6RT9Z';
  const sessions = [
    ['claude-code', '/home/dev/alpha', 'marca-alpha', ` a chave era ${KEY} no arquivo .env`],
    ['codex', '/home/dev/alpha', 'marca-alpha'],
  ];
  const rules = [CLUSTER_RULE, SYNTH_RULE, answers('Alpha'), answers('Beta')];
  const s = await startOver(sessions, rules);
  const { k } = s;
  const seen = [];
  const look = async (path) => {
    const r = await call(k.url, 'GET', path);
    assert.equal(r.status, 200, r.text);
    seen.push(r.text);
    return r.json;
  };
  const fullRun = async () => {
    const run = await plan(k);
    await clusterAndApprove(k, run.id);
    await post(k, `/api/retro/runs/${run.id}/start`);
    const done = await statusIs(k, run.id, 'done', 'paused');
    assert.equal(done.status, 'done', JSON.stringify(done));
    const batch = await look(`/api/retro/runs/${run.id}/batch`);
    const secrets = (batch ?? []).flatMap((p) => p.groups).filter((g) => g.type === 'secret.detected');
    return { run, batch, secrets };
  };
  try {
    const one = await fullRun();
    assert.equal(one.secrets.length, 1, JSON.stringify(one.batch));
    const secret = one.secrets[0].items[0];
    assert.equal(secret.origin, 'retroativa');
    const payload = JSON.parse(secret.payload);
    assert.equal(payload.name, 'aws_access_key');
    assert.ok(payload.masked.includes('*'), payload.masked);
    assert.ok([...payload.masked].filter((c) => c !== '*').length <= 4, payload.masked);
    await look('/api/suggestions?status=pending');
    await look(`/api/suggestions/${secret.id}`);

    const projectId = one.batch.find((p) => p.groups.some((g) => g.type === 'secret.detected')).project_id;
    const rejected = await post(k, `/api/retro/runs/${one.run.id}/bulk`, { project_id: projectId, type: 'secret.detected', action: 'rejected' });
    assert.equal(rejected.resolved, 1, JSON.stringify(rejected));
    assert.equal((await look(`/api/suggestions/${secret.id}`)).status, 'rejected');

    // A later run over the same history, with one more session leaking another
    // value: only the new value is reported, the rejected one is suppressed.
    writeSession(s.k.home, 'pidev', '/home/dev/alpha', 3, 'marca-alpha', ` e o token novo ${OTHER_KEY} apareceu`);
    const two = await fullRun();
    assert.notEqual(two.run.id, one.run.id);
    assert.equal((await runOf(k, two.run.id)).sessions.done, 3, 'the second run went through every session');
    assert.equal(two.secrets.length, 1, JSON.stringify(two.batch));
    const other = JSON.parse(two.secrets[0].items[0].payload);
    assert.equal(other.name, 'aws_access_key');
    assert.notEqual(other.hash, payload.hash, 'the rejected value is not reported again');

    for (const text of [...seen, JSON.stringify(s.events.list)])
      for (const value of [KEY, OTHER_KEY]) assert.ok(!text.includes(value), 'a full value leaked: ' + text.slice(0, 200));
  } finally {
    await stopAll(s);
  }
});
