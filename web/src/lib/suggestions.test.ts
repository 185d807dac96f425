import { describe, expect, it } from 'vitest';
import type { Suggestion } from '../api';
import { diffLines, foldContext } from './diff';
import {
  applyLive,
  isSuggestionRecord,
  keepCursor,
  matchesFilters,
  moveCursor,
  needsProject,
  parsePayload,
  payloadList,
  payloadString,
  previewKind,
  projectSeedMemory,
  readSuggestionFilters,
  runBulk,
  typeLabel,
  withContent,
  withSuggestionFilters,
  type SuggestionFilters,
} from './suggestions';

const sug = (id: string, created_at: number, extra: Partial<Suggestion> = {}): Suggestion => ({
  id,
  project_id: 'p1',
  session_id: null,
  skill_id: null,
  type: 'add_memory',
  status: 'pending',
  title: id,
  payload: '{}',
  evidence: '',
  origin: 'incremental',
  created_at,
  resolved_at: null,
  ...extra,
});

describe('labels and payloads', () => {
  it('names the known types in Portuguese and keeps unknown ones', () => {
    expect(typeLabel('skill.variant')).toBe('Variante de skill');
    expect(typeLabel('secret.detected')).toBe('Segredo detectado');
    expect(typeLabel('algo.novo')).toBe('algo.novo');
  });

  it.each([
    ['{"content":"x","n":1}', { content: 'x', n: 1 }],
    ['', {}],
    ['[1,2]', undefined],
    ['"texto"', undefined],
    ['null', undefined],
    ['{quebrado', undefined],
  ])('parses %j as an object or nothing', (text, want) => {
    expect(parsePayload(text)).toEqual(want);
  });

  it('reads members of the expected kind only', () => {
    const p = parsePayload('{"name":"n","content":3,"dirs":["/a",2,"/b"],"x":"y"}');
    expect(payloadString(p, 'name')).toBe('n');
    expect(payloadString(p, 'content')).toBe('');
    expect(payloadList(p, 'dirs')).toEqual(['/a', '/b']);
    expect(payloadList(p, 'x')).toEqual([]);
    expect(payloadString(undefined, 'name')).toBe('');
  });

  it('replaces the content and keeps every other member', () => {
    const out = withContent('{"name":"deploy","content":"old","parent_skill_ids":["a"]}', 'novo\ntexto');
    expect(JSON.parse(out!)).toEqual({ name: 'deploy', content: 'novo\ntexto', parent_skill_ids: ['a'] });
    expect(JSON.parse(withContent('', 'c')!)).toEqual({ content: 'c' });
    expect(withContent('[]', 'c')).toBeUndefined();
  });

  it.each([
    ['add_memory', null, 'memory'],
    ['add_correction', null, 'memory'],
    ['update_skill', 's1', 'skill-diff'],
    ['skill.correction', 's1', 'skill-diff'],
    ['skill.learned', 's1', 'skill-diff'],
    ['skill.learned', null, 'skill-new'],
    ['create_skill', null, 'skill-new'],
    ['skill.variant', 's1', 'skill-new'],
    ['create_project', null, 'project'],
    ['pipeline', null, 'raw'],
    ['secret.detected', null, 'raw'],
  ])('%s (skill %s) previews as %s', (type, skill_id, kind) => {
    expect(previewKind({ type, skill_id })).toBe(kind);
  });

  it.each([
    ['', 'add_memory', null, true],
    ['p', 'add_memory', null, false],
    ['', 'add_correction', null, true],
    ['', 'create_skill', null, true],
    ['', 'skill.variant', 's', true],
    ['', 'pipeline', null, true],
    ['', 'skill.learned', null, true],
    ['', 'skill.learned', 's', false],
    ['', 'update_skill', 's', false],
    ['', 'skill.correction', 's', false],
    ['', 'create_project', null, false],
    ['', 'secret.detected', null, false],
  ])('project %j, %s (skill %s): asks for a project: %s', (project_id, type, skill_id, want) => {
    expect(needsProject({ project_id, type, skill_id })).toBe(want);
  });

  it('seeds a new project memory with the description, else the content', () => {
    expect(projectSeedMemory(' Site de docs ', '# Docs')).toBe('Site de docs');
    expect(projectSeedMemory('  ', ' # Docs\n')).toBe('# Docs');
  });
});

describe('filters in the address', () => {
  it('reads the status as pending by default', () => {
    expect(readSuggestionFilters('')).toEqual({ status: 'pending', project: '', type: '' });
    expect(readSuggestionFilters('?status=all&projeto=p2&tipo=skill.learned')).toEqual({
      status: 'all',
      project: 'p2',
      type: 'skill.learned',
    });
  });

  it.each([
    ['', { status: 'rejected' }, '?status=rejected'],
    ['?status=rejected', { status: 'pending' }, ''],
    ['?tipo=pipeline&x=1', { type: '' }, '?x=1'],
    ['', { project: 'p 1', type: 'skill.learned' }, '?projeto=p+1&tipo=skill.learned'],
  ])('%s with %j is %s', (search, changes, want) => {
    expect(withSuggestionFilters(search, changes)).toBe(want);
    expect(readSuggestionFilters(want)).toMatchObject(changes);
  });

  it('matches a record against each filter', () => {
    const f: SuggestionFilters = { status: 'pending', project: '', type: '' };
    expect(matchesFilters(sug('a', 1), f)).toBe(true);
    expect(matchesFilters(sug('a', 1, { status: 'accepted' }), f)).toBe(false);
    expect(matchesFilters(sug('a', 1, { status: 'accepted' }), { ...f, status: 'all' })).toBe(true);
    expect(matchesFilters(sug('a', 1), { ...f, project: 'p2' })).toBe(false);
    expect(matchesFilters(sug('a', 1), { ...f, type: 'create_skill' })).toBe(false);
  });
});

describe('live list', () => {
  const pending: SuggestionFilters = { status: 'pending', project: 'p1', type: '' };
  const list = [sug('c', 30), sug('b', 20), sug('a', 10)];
  const ids = (l: Suggestion[]) => l.map((s) => s.id);

  it.each([
    ['a new one goes on top', sug('d', 40), true, ['d', 'c', 'b', 'a']],
    ['in its place by time', sug('x', 25), true, ['c', 'x', 'b', 'a']],
    ['older than the last page waits for "Carregar mais"', sug('x', 5), false, ['c', 'b', 'a']],
    ['older one is shown when all is loaded', sug('x', 5), true, ['c', 'b', 'a', 'x']],
    ['a resolved one leaves the pending view', sug('b', 20, { status: 'accepted' }), true, ['c', 'a']],
    ['a change is applied in place', sug('b', 20, { title: 'novo' }), true, ['c', 'b', 'a']],
    ['another project stays out', sug('x', 50, { project_id: 'p2' }), true, ['c', 'b', 'a']],
  ])('%s', (_, rec, complete, want) => {
    const out = applyLive(list, rec, pending, complete);
    expect(ids(out)).toEqual(want);
    if (want.includes(rec.id)) expect(out.find((s) => s.id === rec.id)).toBe(rec);
  });

  it('leaves the list untouched when nothing concerns it', () => {
    expect(applyLive(list, sug('x', 50, { status: 'rejected' }), pending, true)).toBe(list);
  });

  it('tells whole records from the short form', () => {
    expect(isSuggestionRecord(sug('a', 1))).toBe(true);
    expect(isSuggestionRecord({ type: 'skill.learned', title: 't' })).toBe(false);
    expect(isSuggestionRecord(null)).toBe(false);
  });
});

describe('keyboard cursor', () => {
  const ids = ['a', 'b', 'c'];
  it.each([
    [undefined, 1, 'a'],
    [undefined, -1, 'c'],
    ['a', 1, 'b'],
    ['c', 1, 'c'],
    ['a', -1, 'a'],
    ['zz', 1, 'a'],
  ])('from %s by %i goes to %s', (cur, d, want) => {
    expect(moveCursor(ids, cur, d)).toBe(want);
  });
  it('has nowhere to go in an empty list', () => expect(moveCursor([], 'a', 1)).toBeUndefined());

  it.each([
    ['stays when still there', 'b', ['a', 'b'], 'b'],
    ['goes to the next when it left', 'b', ['a', 'c'], 'c'],
    ['goes back from the last', 'c', ['a', 'b'], 'b'],
    ['nothing left', 'a', [], undefined],
    ['none selected stays none', undefined, ['a'], undefined],
  ])('%s', (_, cur, after, want) => {
    expect(keepCursor(ids, after as string[], cur)).toBe(want);
  });
});

describe('bulk runner', () => {
  it('runs one at a time, reports progress and collects the failures with their messages', async () => {
    let running = 0;
    const seen: string[] = [];
    const progress: [number, number][] = [];
    const failed = await runBulk(
      ['a', 'b', 'c'],
      async (id) => {
        running++;
        expect(running).toBe(1);
        await Promise.resolve();
        running--;
        seen.push(id);
        if (id === 'b') throw new Error('sugestão já resolvida: b (accepted)');
      },
      (done, f) => progress.push([done, f.length]),
    );
    expect(seen).toEqual(['a', 'b', 'c']);
    expect(progress).toEqual([
      [1, 0],
      [2, 1],
      [3, 1],
    ]);
    expect(failed).toEqual([{ id: 'b', message: 'sugestão já resolvida: b (accepted)' }]);
  });
});

describe('folded diff', () => {
  it('keeps the context around changes and folds the rest', () => {
    const before = Array.from({ length: 20 }, (_, i) => `l${i}`).join('\n');
    const after = before.replace('l10', 'L10');
    const out = foldContext(diffLines(before, after), 2);
    expect(out).toEqual([
      { op: 'fold', count: 8 },
      { op: 'same', text: 'l8' },
      { op: 'same', text: 'l9' },
      { op: 'del', text: 'l10' },
      { op: 'add', text: 'L10' },
      { op: 'same', text: 'l11' },
      { op: 'same', text: 'l12' },
      { op: 'fold', count: 7 },
    ]);
  });
  it('folds everything when nothing changed', () => {
    expect(foldContext(diffLines('a\nb', 'a\nb'))).toEqual([{ op: 'fold', count: 2 }]);
  });
});
