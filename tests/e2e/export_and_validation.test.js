// Writing a skill to disk only where the user keeps the project (or the
// exports folder of the data directory), never through a link and never over
// a file; launches, classification and the injection switch that name an
// unknown project; secret names with control characters.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKelvra, call, callOk, tempDir, FAKES } from './helpers.js';

const OUTSIDE = 'pasta de exportação fora dos diretórios do projeto e de ~/.kelvra/exports';
const NO_PROJECT = { error: 'projeto não encontrado' };

let k, root, projDir, project, skill, download;

function sql(statement) {
  return execFileSync('sqlite3', [join(k.dataDir, 'kelvra.db'), statement]).toString().trim();
}

const listing = (dir) => (existsSync(dir) ? readdirSync(dir).sort() : null);
const mode = (path) => statSync(path).mode & 0o777;

before(async () => {
  k = await startKelvra({ env: { PATH: `${FAKES}:${process.env.PATH}` } });
  root = tempDir('kelvra-export-');
  projDir = join(root, 'loja');
  mkdirSync(projDir);
  project = await callOk(k.url, 'POST', '/api/projects', { name: 'Loja', dirs: [projDir] });
  skill = await callOk(k.url, 'POST', `/api/projects/${project.id}/skills`, { name: 'Deploy', content: '# Deploy\n\npassos\n' });
  download = (await call(k.url, 'GET', `/api/skills/${skill.id}/export`)).text;
});
after(async () => {
  await k?.stop();
});

test('export: written only inside the project folders or ~/.kelvra/exports, never through a link or over a file', async () => {
  assert.match(download, /^---\nname: Deploy\n/);
  const away = join(root, 'fora');
  mkdirSync(away);
  // A slug folder that is a link to a folder outside.
  mkdirSync(join(projDir, 'com-link'));
  symlinkSync(away, join(projDir, 'com-link', skill.slug));
  // A link inside the project to the folder outside.
  symlinkSync(away, join(projDir, 'atalho'));
  // Files already in place.
  mkdirSync(join(projDir, 'tem-skill', skill.slug), { recursive: true });
  writeFileSync(join(projDir, 'tem-skill', skill.slug, 'SKILL.md'), 'escrito à mão');
  mkdirSync(join(projDir, 'tem-sidecar', skill.slug), { recursive: true });
  writeFileSync(join(projDir, 'tem-sidecar', skill.slug, 'quarden.meta.json'), '{}');
  const exports = join(k.dataDir, 'exports');

  const cases = [
    { what: 'a folder outside', dir: join(root, 'outra'), status: 400, error: OUTSIDE },
    { what: 'a system folder', dir: '/etc/kelvra-export-e2e', status: 400, error: OUTSIDE },
    { what: 'dots climbing out of the project', dir: join(projDir, '..', 'fora'), status: 400, error: OUTSIDE },
    { what: 'a link in the project to outside', dir: join(projDir, 'atalho'), status: 400, error: OUTSIDE },
    { what: 'a relative path', dir: 'loja', status: 400, error: 'dir deve ser um caminho absoluto' },
    {
      what: 'a slug folder that is a link',
      dir: join(projDir, 'com-link'),
      status: 400,
      error: `a pasta de exportação passa por um link simbólico: ${join(projDir, 'com-link', skill.slug)}`,
    },
    {
      what: 'a SKILL.md already there',
      dir: join(projDir, 'tem-skill'),
      status: 409,
      error: `já existe SKILL.md em ${join(projDir, 'tem-skill', skill.slug)}`,
    },
    {
      what: 'a lone sidecar already there',
      dir: join(projDir, 'tem-sidecar'),
      status: 409,
      error: `já existe quarden.meta.json em ${join(projDir, 'tem-sidecar', skill.slug)}`,
    },
    { what: 'inside the project folder', dir: join(projDir, 'skills'), status: 201 },
    { what: 'the project folder itself', dir: projDir, status: 201 },
    { what: 'the exports folder of the data directory', dir: exports, status: 201 },
  ];
  for (const c of cases) {
    const r = await call(k.url, 'POST', `/api/skills/${skill.id}/export`, { body: { dir: c.dir } });
    assert.equal(r.status, c.status, `${c.what}: ${r.text}`);
    if (c.error) {
      assert.deepEqual(r.json, { error: c.error }, c.what);
      continue;
    }
    const written = join(c.dir, skill.slug);
    assert.deepEqual(r.json, { dir: written }, c.what);
    assert.deepEqual(listing(written), ['SKILL.md', 'quarden.meta.json'], c.what);
    assert.equal(readFileSync(join(written, 'SKILL.md'), 'utf8'), download, c.what);
    assert.equal(JSON.parse(readFileSync(join(written, 'quarden.meta.json'), 'utf8')).skill_id, skill.id, c.what);
    for (const f of ['SKILL.md', 'quarden.meta.json']) assert.equal(mode(join(written, f)), 0o644, `${c.what}: ${f}`);
  }
  // Nothing reached outside, and what was there stays as it was.
  assert.deepEqual(listing(away), []);
  assert.equal(existsSync(join(root, 'outra')), false);
  assert.equal(existsSync('/etc/kelvra-export-e2e'), false);
  assert.equal(readFileSync(join(projDir, 'tem-skill', skill.slug, 'SKILL.md'), 'utf8'), 'escrito à mão');
  assert.deepEqual(listing(join(projDir, 'tem-skill', skill.slug)), ['SKILL.md']);
  assert.equal(readFileSync(join(projDir, 'tem-sidecar', skill.slug, 'quarden.meta.json'), 'utf8'), '{}');
  assert.deepEqual(listing(join(projDir, 'tem-sidecar', skill.slug)), ['quarden.meta.json']);
  assert.equal(mode(exports), 0o700);

  // A second export to the same place writes over nothing.
  const again = await call(k.url, 'POST', `/api/skills/${skill.id}/export`, { body: { dir: projDir } });
  assert.equal(again.status, 409);
  assert.deepEqual(again.json, { error: `já existe SKILL.md em ${join(projDir, skill.slug)}` });
  assert.equal(readFileSync(join(projDir, skill.slug, 'SKILL.md'), 'utf8'), download);

  const unknown = await call(k.url, 'POST', '/api/skills/nope/export', { body: { dir: projDir } });
  assert.equal(unknown.status, 404);
  assert.deepEqual(unknown.json, { error: 'skill não encontrada' });
});

test('export: a GET naming a folder changes nothing and points to POST; without one it still downloads', async () => {
  const target = join(projDir, 'via-get');
  const r = await call(k.url, 'GET', `/api/skills/${skill.id}/export?dir=${encodeURIComponent(target)}`);
  assert.equal(r.status, 405);
  assert.equal(r.headers.get('allow'), 'GET, POST');
  assert.match(r.json.error, /POST \/api\/skills\/\{id\}\/export/);
  assert.equal(existsSync(target), false);
  const dl = await call(k.url, 'GET', `/api/skills/${skill.id}/export`);
  assert.equal(dl.status, 200);
  assert.equal(dl.text, download);
});

test('an unknown project: launch, classify and the injection switch answer 404 and store nothing', async () => {
  const sessionsBefore = sql('SELECT count(*) FROM sessions');
  const launch = await call(k.url, 'POST', '/api/projects/no-such-project/sessions', { body: { adapter: 'claude-code' } });
  assert.equal(launch.status, 404, launch.text);
  assert.deepEqual(launch.json, NO_PROJECT);
  assert.equal(sql('SELECT count(*) FROM sessions'), sessionsBefore);

  const free = await callOk(k.url, 'POST', '/api/sessions', { adapter: 'claude-code' });
  const classify = await call(k.url, 'POST', `/api/sessions/${free.id}/classify`, { body: { project_id: 'no-such-project' } });
  assert.equal(classify.status, 404, classify.text);
  assert.deepEqual(classify.json, NO_PROJECT);
  assert.equal(sql(`SELECT ifnull(project_id, '') || '|' || project_manual FROM sessions WHERE id = '${free.id}'`), '|0');
  await call(k.url, 'POST', `/api/sessions/${free.id}/kill`);

  const injection = await call(k.url, 'PUT', '/api/projects/no-such-project/secrets/injection', { body: { enabled: true } });
  assert.equal(injection.status, 404, injection.text);
  assert.deepEqual(injection.json, NO_PROJECT);
  assert.equal(sql("SELECT count(*) FROM settings WHERE key LIKE 'secrets_injection_enabled:%'"), '0');
  // A known project still takes the switch.
  const known = await call(k.url, 'PUT', `/api/projects/${project.id}/secrets/injection`, { body: { enabled: true } });
  assert.equal(known.status, 204, known.text);
  assert.equal(sql(`SELECT value FROM settings WHERE key = 'secrets_injection_enabled:${project.id}'`), 'true');
});

test('secret names with a line break, a tab or another control character are refused', async () => {
  const route = `/api/projects/${project.id}/secrets`;
  const names = [
    ['line feed', 'TOKEN\nX'],
    ['carriage return', 'TOKEN\rX'],
    ['tab', 'TOKEN\tX'],
    ['start of heading', 'TOKEN\x01X'],
    ['escape', '\x1b[31mTOKEN'],
    ['delete', 'TOKEN\x7f'],
    ['C1 next line', 'TOKEN\u0085X'],
  ];
  for (const [what, name] of names) {
    for (const path of [route, '/api/secrets']) {
      const r = await call(k.url, 'POST', path, { body: { name, mode: 'recipe', recipe: 'peça ao time' } });
      assert.equal(r.status, 400, `${what} on ${path}: ${r.text}`);
      assert.deepEqual(r.json, { error: 'name não pode ter quebras de linha, tabulações nem outros caracteres de controle' }, what);
    }
  }
  assert.equal(sql('SELECT count(*) FROM secrets'), '0');
  // Letters from any script, spaces and punctuation are fine.
  const ok = await call(k.url, 'POST', route, { body: { name: 'Chave da API — produção', mode: 'recipe', recipe: 'peça ao time' } });
  assert.equal(ok.status, 201, ok.text);
});
