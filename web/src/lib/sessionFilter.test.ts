import { describe, expect, it } from 'vitest';
import { filterSessions, NO_PROJECT, readFilters, withFilters, type SessionFilters } from './sessionFilter';
import { testSession } from './testSession';

const none: SessionFilters = { q: '', status: '', cli: '', project: '' };

describe('filters in the address', () => {
  it('reads each filter from its parameter', () => {
    expect(readFilters('?q=bug+login&status=ended&cli=codex&projeto=p1&nova=1')).toEqual({
      q: 'bug login',
      status: 'ended',
      cli: 'codex',
      project: 'p1',
    });
    expect(readFilters('')).toEqual(none);
  });

  it('changes only the given filters, keeps other parameters and drops empty ones', () => {
    expect(withFilters('?nova=1&status=ended', { q: 'sessão de teste' })).toBe('?nova=1&status=ended&q=sess%C3%A3o+de+teste');
    expect(withFilters('?q=x&status=ended', { q: '', status: '' })).toBe('');
    expect(readFilters(withFilters('', { q: 'a&b=c', project: NO_PROJECT }))).toEqual({ ...none, q: 'a&b=c', project: NO_PROJECT });
  });
});

describe('filterSessions', () => {
  const names = new Map([['p1', 'Aplicativo de Faturação']]);
  const list = [
    testSession({ id: 'aaaa1111-x', title: 'Corrigir bug do login', project_id: 'p1', status: 'ended' }),
    testSession({ id: 'bbbb2222-x', adapter: 'codex', status: 'active' }),
    testSession({ id: 'cccc3333-x', adapter: 'gemini', status: 'ended', failed: true }),
    testSession({ id: 'dddd4444-x', title: 'revisão', project_id: 'p1', status: 'archived' }),
  ];
  const ids = (f: Partial<SessionFilters>) => filterSessions(list, { ...none, ...f }, names).map((s) => s.id.slice(0, 4));

  it('matches every word of the text in title, CLI, project name or id, ignoring case and accents', () => {
    const cases: [string, string[]][] = [
      ['', ['aaaa', 'bbbb', 'cccc', 'dddd']],
      ['LOGIN bug', ['aaaa']],
      ['login codex', []],
      ['codex', ['bbbb']],
      ['gemini cli', ['cccc']],
      ['faturacao', ['aaaa', 'dddd']],
      ['revisao', ['dddd']],
      ['cccc33', ['cccc']],
    ];
    for (const [q, want] of cases) expect(ids({ q }), q).toEqual(want);
  });

  it('combines status, CLI and project with the text; "failed" is a part of "ended"', () => {
    const cases: [Partial<SessionFilters>, string[]][] = [
      [{ status: 'ended' }, ['aaaa', 'cccc']],
      [{ status: 'failed' }, ['cccc']],
      [{ status: 'active' }, ['bbbb']],
      [{ cli: 'claude-code' }, ['aaaa', 'dddd']],
      [{ project: NO_PROJECT }, ['bbbb', 'cccc']],
      [{ project: 'p1', status: 'archived' }, ['dddd']],
      [{ project: 'p1', q: 'bug' }, ['aaaa']],
    ];
    for (const [f, want] of cases) expect(ids(f), JSON.stringify(f)).toEqual(want);
  });
});
