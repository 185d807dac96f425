// The MCP report tools with the official SDK client, as a launched agent
// calls them: every report becomes a pending suggestion of the agent's
// session and project (read back from the review queue), announced on the live
// event stream; plus the title cut, the missing project, the skill usage a
// finished task closes, the size limit and the refusals.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { rmSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startKelvra, call, authHeaders, FAKES, tempDir, followEvents } from './helpers.js';
import { waitFor, launchedMcpUrl, forgetLaunch } from './fake_cli.js';

const REQUIRED = 'project_id obrigatório (sessão sem projeto vinculado)';
const MiB = 1 << 20;

let k, record, project, other, skill, session, free, agent, freeAgent, owner, events;

// Rows of the database as objects (sqlite3 prints nothing for no rows).
function rows(statement) {
  const out = execFileSync('sqlite3', ['-json', join(k.dataDir, 'kelvra.db'), statement]).toString().trim();
  return out ? JSON.parse(out) : [];
}
const q = (s) => `'${s.replaceAll("'", "''")}'`;
// The review queue as the browser reads it (every report here stays pending).
async function suggestion(id) {
  const r = await call(k.url, 'GET', '/api/suggestions?status=pending&limit=1000');
  assert.equal(r.status, 200, r.text);
  return r.json.find((s) => s.id === id);
}
const countSuggestions = async () => (await call(k.url, 'GET', '/api/suggestions/count?status=pending')).json.count;

// A client of /mcp at `url`; the install token goes along only when asked
// (a launched agent's own token needs no other).
async function connect(url, headers = {}) {
  const client = new Client({ name: 'agente', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
  return client;
}

// Launches an agent (in the project, or free) and returns its session and MCP address.
async function launch(path) {
  forgetLaunch(record);
  const r = await call(k.url, 'POST', path, { body: { adapter: 'claude-code' } });
  assert.equal(r.status, 201, r.text);
  return { session: r.json, mcpUrl: await launchedMcpUrl(record) };
}

const text = (r) => r.content[0].text;
const OK = /^Sugestão registrada \(id ([^)]+)\)\. O usuário revisará na fila do kelvra\.$/;

// Calls a report tool that must succeed; returns the stored suggestion.
async function report(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.isError, undefined, `${name}: ${text(r)}`);
  assert.equal(r.content.length, 1);
  const m = OK.exec(text(r));
  assert.ok(m, text(r));
  const row = await suggestion(m[1]);
  assert.ok(row, `suggestion ${m[1]} stored`);
  return row;
}

// Calls a tool that must fail with `message` and store nothing.
async function refused(client, name, args, message) {
  const before = await countSuggestions();
  const r = await client.callTool({ name, arguments: args });
  assert.equal(r.isError, true, `${name} ${JSON.stringify(args).slice(0, 80)}`);
  assert.equal(text(r), message);
  assert.equal(await countSuggestions(), before, `${name}: nothing stored`);
}

before(async () => {
  record = tempDir('kelvra-record-');
  k = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}`, FAKE_RECORD: record } });
  events = await followEvents(k.url);
  project = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Loja', dirs: [] } })).json;
  other = (await call(k.url, 'POST', '/api/projects', { body: { name: 'Outro', dirs: [] } })).json;
  skill = (await call(k.url, 'POST', `/api/projects/${project.id}/skills`, { body: { name: 'Deploy', content: '1. build\n2. push' } })).json;
  const launched = await launch(`/api/projects/${project.id}/sessions`);
  session = launched.session;
  agent = await connect(launched.mcpUrl);
  const loose = await launch('/api/sessions');
  free = loose.session;
  freeAgent = await connect(loose.mcpUrl);
  owner = await connect(k.url + '/mcp', authHeaders(k.url));
});
after(async () => {
  for (const c of [agent, freeAgent, owner]) await c?.close();
  events?.ws.close();
  for (const s of [session, free]) if (s) await call(k.url, 'POST', `/api/sessions/${s.id}/kill`);
  await k?.stop();
  rmSync(record, { recursive: true, force: true });
});

test('the report tools follow the read tools with their exact declarations', async () => {
  const { tools } = await agent.listTools();
  const names = tools.map((t) => t.name);
  assert.deepEqual(names.slice(6, 11), ['report_task_completed', 'report_correction', 'propose_skill', 'propose_skill_update', 'append_memory_suggestion']);
  assert.deepEqual(names.slice(11), ['get_session_summary', 'search_history', 'get_secret']);
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  const P = { type: 'string', description: 'project ID; optional if the session is already bound to a project' };
  const s = (description) => ({ type: 'string', description });
  const cases = [
    ['report_task_completed', 'Reports the completion of a task (summary + evidence). Call this whenever you complete an identifiable task. Becomes a memory suggestion for the user to review.',
      { project_id: P, summary: s('short summary of what was completed'), evidence: s('evidence of the result (files, commands, outputs)'),
        skill_id: s('ID of the skill used for this task, if any (records the usage outcome for skill health metrics)'),
        outcome: s('outcome of the skill usage: success | error | abandon (default success)') }, ['summary']],
    ['report_correction', 'Reports a learned correction (what failed vs. what worked). Call this when something you tried failed and another approach worked. Becomes a suggestion for the project memory.',
      { project_id: P, what_failed: s('what was attempted and did not work'), what_worked: s('what worked instead') }, ['what_failed', 'what_worked']],
    ['propose_skill', 'Proposes a new skill (reusable playbook) for the project. Call this when you notice you executed a flow that seems recurrent/reusable. Becomes a suggestion for the user to review.',
      { project_id: P, name: s('name of the proposed skill'), draft: s('draft of the skill playbook in Markdown') }, ['name', 'draft']],
    ['propose_skill_update', 'Proposes an update to an existing skill. Call this when you execute a variant of an existing skill or find a new edge case. Becomes a suggestion for the user to review.',
      { project_id: P, skill_id: s('ID of the skill to update'), diff: s('description of the proposed change') }, ['skill_id', 'diff']],
    ['append_memory_suggestion', 'Suggests a direct addition to the project memory (Markdown). Call this when you learn a durable fact about the project (convention, decision, secret-handling recipe). Becomes a suggestion for the user to review.',
      { project_id: P, content: s('content (Markdown) to suggest for the project memory') }, ['content']],
  ];
  for (const [name, description, properties, required] of cases) {
    assert.equal(byName[name].description, description, name);
    assert.deepEqual(byName[name].inputSchema, { type: 'object', properties, required, additionalProperties: { not: {} } }, name);
    assert.deepEqual(Object.keys(byName[name].inputSchema.properties), Object.keys(properties), `${name}: argument order`);
  }
});

test('each report becomes a pending suggestion of the session and project, announced with the record', async () => {
  const cases = [
    ['report_task_completed', { summary: 'Checkout com Pix', evidence: 'npm test: 42 ok' },
      { type: 'add_memory', title: 'Tarefa: Checkout com Pix', payload: { content: '## Tarefa concluída: Checkout com Pix\n\nnpm test: 42 ok' }, evidence: 'npm test: 42 ok' }],
    ['report_task_completed', { summary: 'Só o resumo' },
      { type: 'add_memory', title: 'Tarefa: Só o resumo', payload: { content: '## Tarefa concluída: Só o resumo\n\n' }, evidence: '' }],
    ['report_correction', { what_failed: 'npm install', what_worked: 'pnpm install' },
      { type: 'add_correction', title: 'Correção: npm install', payload: { content: '- **Não funciona:** npm install\n  **Faça:** pnpm install' }, evidence: 'npm install -> pnpm install' }],
    ['report_correction', { what_failed: '', what_worked: 'rodar com sudo' },
      { type: 'add_correction', title: 'Correção: ', payload: { content: '- **Não funciona:** \n  **Faça:** rodar com sudo' }, evidence: ' -> rodar com sudo' }],
    ['propose_skill', { name: 'Publicar <beta> & "rc"', draft: '1. tag\n2. push' },
      { type: 'create_skill', title: 'Skill: Publicar <beta> & "rc"', payload: { content: '1. tag\n2. push', name: 'Publicar <beta> & "rc"' }, evidence: '' }],
    ['propose_skill_update', { skill_id: skill.id, diff: 'rodar migrações antes do push' },
      { type: 'update_skill', title: 'Update skill: Deploy', skill_id: skill.id,
        payload: { base_updated_at: skill.updated_at, content: '1. build\n2. push\n\n<!-- proposta de update -->\nrodar migrações antes do push', name: 'Deploy' },
        evidence: 'rodar migrações antes do push' }],
    ['append_memory_suggestion', { content: '## Convenção\nUse pnpm, nunca npm.' },
      { type: 'add_memory', title: '## Convenção', payload: { content: '## Convenção\nUse pnpm, nunca npm.' }, evidence: '' }],
  ];
  for (const [name, args, want] of cases) {
    const what = `${name} ${JSON.stringify(args)}`;
    const row = await report(agent, name, args);
    assert.equal(row.project_id, project.id, what);
    assert.equal(row.session_id, session.id, what);
    assert.equal(row.skill_id, want.skill_id ?? null, what);
    assert.equal(row.type, want.type, what);
    assert.equal(row.status, 'pending', what);
    assert.equal(row.origin, 'incremental', what);
    assert.equal(row.title, want.title, what);
    assert.equal(row.evidence, want.evidence, what);
    assert.equal(row.resolved_at, null, what);
    // The payload is a JSON object with its members in key order.
    assert.deepEqual(JSON.parse(row.payload), want.payload, what);
    assert.deepEqual(Object.keys(JSON.parse(row.payload)), Object.keys(want.payload).sort(), what);

    const ev = await waitFor(() => events.list.find((e) => e.type === 'suggestion.created' && e.payload.id === row.id), `event of ${name}`);
    assert.deepEqual(ev.payload, row, what);
    assert.deepEqual(Object.keys(ev.payload), ['id', 'project_id', 'session_id', 'skill_id', 'type', 'status', 'title', 'payload', 'evidence', 'origin', 'created_at', 'resolved_at'], what);
  }
});

test('an explicit project wins over the attributed one; an unknown one fails and announces nothing', async () => {
  const row = await report(agent, 'append_memory_suggestion', { project_id: other.id, content: 'fato do outro projeto' });
  assert.equal(row.project_id, other.id);
  assert.equal(row.session_id, session.id);

  const seen = events.list.length;
  const before = await countSuggestions();
  const r = await agent.callTool({ name: 'append_memory_suggestion', arguments: { project_id: 'no-such-project', content: 'x' } });
  assert.equal(r.isError, true);
  assert.ok(text(r).length > 0);
  assert.doesNotMatch(text(r), OK);
  assert.equal(await countSuggestions(), before);
  // A later report's event arrives; the failed one had none before it.
  const next = await report(agent, 'append_memory_suggestion', { content: 'depois' });
  await waitFor(() => events.list.find((e) => e.payload?.id === next.id), 'event of the later report');
  assert.deepEqual(events.list.slice(seen).filter((e) => e.type === 'suggestion.created').map((e) => e.payload.id), [next.id]);
});

test('titles are cut to their first 80 code points, prefix included', async () => {
  const a79 = 'a'.repeat(79);
  const cases = [
    // [tool, args, title]
    ['report_task_completed', { summary: 'x'.repeat(72) }, 'Tarefa: ' + 'x'.repeat(72)],
    ['report_task_completed', { summary: 'x'.repeat(73) }, 'Tarefa: ' + 'x'.repeat(72)],
    ['report_task_completed', { summary: 'ç'.repeat(100) }, 'Tarefa: ' + 'ç'.repeat(72)],
    ['report_correction', { what_failed: '🚀'.repeat(90), what_worked: 'ok' }, 'Correção: ' + '🚀'.repeat(70)],
    ['propose_skill', { name: 'é'.repeat(200), draft: 'd' }, 'Skill: ' + 'é'.repeat(73)],
    ['append_memory_suggestion', { content: a79 + 'ã' + 'b' }, a79 + 'ã'],
    ['append_memory_suggestion', { content: 'primeira linha\nsegunda' }, 'primeira linha'],
    ['append_memory_suggestion', { content: 'z'.repeat(50) + '\n' + 'w'.repeat(50) }, 'z'.repeat(50)],
    ['append_memory_suggestion', { content: '\ncomeça com quebra' }, ''],
  ];
  for (const [name, args, title] of cases) {
    const row = await report(agent, name, args);
    assert.equal(row.title, title, `${name} ${JSON.stringify(args).slice(0, 60)}`);
    assert.ok([...row.title].length <= 80);
  }
  // The update's title takes the skill's current name.
  const long = (await call(k.url, 'POST', `/api/projects/${project.id}/skills`, { body: { name: 'Ñ'.repeat(90), content: 'c' } })).json;
  const row = await report(agent, 'propose_skill_update', { skill_id: long.id, diff: 'd' });
  assert.equal(row.title, 'Update skill: ' + 'Ñ'.repeat(66));
  assert.equal(JSON.parse(row.payload).name, 'Ñ'.repeat(90));
});

test('without a project, reports are refused; empty corrections and drafts too', async () => {
  const cases = [
    ['report_task_completed', { summary: 's' }],
    ['report_correction', { what_failed: 'a', what_worked: 'b' }],
    ['propose_skill', { name: 'n', draft: 'd' }],
    ['append_memory_suggestion', { content: 'c' }],
  ];
  for (const [who, client] of [['free session', freeAgent], ['install token only', owner]]) {
    for (const [name, args] of cases) {
      await refused(client, name, args, REQUIRED);
      await refused(client, name, { ...args, project_id: '' }, REQUIRED);
    }
    // Given the project, the same call is filed there.
    const row = await report(client, 'append_memory_suggestion', { project_id: project.id, content: who });
    assert.equal(row.project_id, project.id);
    assert.equal(row.session_id, who === 'free session' ? free.id : null);
  }
  await refused(agent, 'report_correction', { what_failed: '', what_worked: '' }, 'correção vazia');
  await refused(agent, 'propose_skill', { name: 'Vazia', draft: '' }, 'rascunho da skill vazio');
  await refused(agent, 'propose_skill_update', { skill_id: 'no-such-skill', diff: 'd' }, 'skill não encontrada');
});

test('a skill update from a connection without project is filed under the skill\'s project', async () => {
  const theirs = (await call(k.url, 'POST', `/api/projects/${other.id}/skills`, { body: { name: 'Backup', content: 'pg_dump' } })).json;
  for (const [who, client, sessionId] of [['free session', freeAgent, free.id], ['install token only', owner, null]]) {
    const row = await report(client, 'propose_skill_update', { skill_id: theirs.id, diff: 'comprimir com zstd' });
    assert.equal(row.project_id, other.id, who);
    assert.equal(row.session_id, sessionId, who);
    assert.equal(row.skill_id, theirs.id, who);
    assert.deepEqual(JSON.parse(row.payload), { base_updated_at: theirs.updated_at, content: 'pg_dump\n\n<!-- proposta de update -->\ncomprimir com zstd', name: 'Backup' });
  }
  // A bound session files it under its own project; an explicit one wins over both.
  assert.equal((await report(agent, 'propose_skill_update', { skill_id: theirs.id, diff: 'x' })).project_id, project.id);
  assert.equal((await report(owner, 'propose_skill_update', { project_id: project.id, skill_id: theirs.id, diff: 'x' })).project_id, project.id);
});

test('a finished task closes the open use of its skill with the outcome, for its own session only', async () => {
  const used = (await call(k.url, 'POST', `/api/projects/${project.id}/skills`, { body: { name: 'Migrar', content: 'm' } })).json;
  const uses = () => rows(`SELECT session_id, outcome, errors, new_edge_case, duration_ms, resolved_at IS NOT NULL AS closed FROM skill_usage WHERE skill_id = ${q(used.id)} ORDER BY id`);
  // Another connection's open use of the same skill stays open.
  await owner.callTool({ name: 'load_skill', arguments: { skill_id: used.id } });
  const cases = [
    [{ outcome: 'error' }, 'error'],
    [{ outcome: 'abandon' }, 'abandon'],
    [{}, 'success'],
    [{ outcome: '' }, 'success'],
  ];
  const closed = [];
  for (const [extra, outcome] of cases) {
    await agent.callTool({ name: 'load_skill', arguments: { skill_id: used.id } });
    const row = await report(agent, 'report_task_completed', { summary: 'migrou', skill_id: used.id, ...extra });
    assert.equal(row.skill_id, null, 'the task suggestion itself names no skill');
    closed.push({ session_id: session.id, outcome, errors: 0, new_edge_case: 0, duration_ms: 0, closed: 1 });
    const all = uses();
    assert.deepEqual(all[0], { session_id: null, outcome: '', errors: 0, new_edge_case: 0, duration_ms: 0, closed: 0 }, JSON.stringify(extra));
    assert.deepEqual(all.slice(1), closed, JSON.stringify(extra));
  }
  // No open use, or an unknown skill: the report is still filed.
  assert.ok(await report(agent, 'report_task_completed', { summary: 'de novo', skill_id: used.id }));
  assert.ok(await report(agent, 'report_task_completed', { summary: 'sem skill', skill_id: 'no-such-skill', outcome: 'error' }));
  assert.equal(uses().length, 1 + cases.length);
  // An outcome the health metrics do not know is refused, and nothing is filed or closed.
  await agent.callTool({ name: 'load_skill', arguments: { skill_id: used.id } });
  const before = uses();
  const bad = await agent.callTool({ name: 'report_task_completed', arguments: { summary: 'talvez', skill_id: used.id, outcome: 'parcial' } });
  assert.equal(bad.isError, true);
  assert.equal(bad.content[0].text, 'outcome inválido: "parcial" (use success, error ou abandon)');
  assert.deepEqual(uses(), before);
});

test('an argument over 1 MiB is refused by name and nothing is stored', async () => {
  const big = 'x'.repeat(MiB + 1);
  const cases = [
    ['report_task_completed', { summary: big }, 'summary'],
    ['report_task_completed', { summary: 's', evidence: big }, 'evidence'],
    ['report_task_completed', { summary: 's', skill_id: big }, 'skill_id'],
    ['report_task_completed', { summary: 's', skill_id: skill.id, outcome: big }, 'outcome'],
    ['report_correction', { what_failed: 'a', what_worked: big }, 'what_worked'],
    ['propose_skill', { name: big, draft: 'd' }, 'name'],
    ['propose_skill', { name: 'n', draft: big }, 'draft'],
    ['propose_skill_update', { skill_id: skill.id, diff: big }, 'diff'],
    ['append_memory_suggestion', { content: big }, 'content'],
    ['append_memory_suggestion', { project_id: big, content: 'c' }, 'project_id'],
    // Multi-byte text counts in bytes: 2 bytes each, one over the limit.
    ['append_memory_suggestion', { content: 'ç'.repeat(MiB / 2) + 'x' }, 'content'],
  ];
  // An open use of the skill, which the refused report must leave open.
  await agent.callTool({ name: 'load_skill', arguments: { skill_id: skill.id } });
  const usesBefore = rows('SELECT COUNT(*) AS n FROM skill_usage WHERE resolved_at IS NULL')[0].n;
  for (const [name, args, arg] of cases) await refused(agent, name, args, `argumento grande demais: ${arg} (máximo 1 MiB)`);
  // The oversized outcome closed no use either.
  assert.equal(rows('SELECT COUNT(*) AS n FROM skill_usage WHERE resolved_at IS NULL')[0].n, usesBefore);
  // Exactly 1 MiB is accepted.
  const row = await report(agent, 'append_memory_suggestion', { content: 'y'.repeat(MiB) });
  assert.equal(JSON.parse(row.payload).content.length, MiB);
});
