import { describe, expect, it } from 'vitest';
import { historyQuery, pageCount, rangeText, readHistoryFilters, sessionDates, withHistoryFilters } from './history';

const none = { adapter: '', project_id: '', mode: '', q: '', page: 1 };

describe('history filters in the address', () => {
  it('reads every filter and a valid page; anything else is page 1', () => {
    expect(readHistoryFilters('?adapter=codex&project_id=p1&mode=observed&q=bug+login&page=3')).toEqual({
      adapter: 'codex',
      project_id: 'p1',
      mode: 'observed',
      q: 'bug login',
      page: 3,
    });
    const pages: [string, number][] = [
      ['', 1],
      ['?page=0', 1],
      ['?page=-2', 1],
      ['?page=2.5', 1],
      ['?page=abc', 1],
      ['?page=12', 12],
    ];
    for (const [search, page] of pages) expect(readHistoryFilters(search).page, search).toBe(page);
  });

  it('sends the list back to page 1 when a filter changes, keeps the page otherwise', () => {
    const cases: [string, Parameters<typeof withHistoryFilters>[1], string][] = [
      ['?adapter=codex&page=4', { mode: 'observed' }, '?adapter=codex&mode=observed'],
      ['?adapter=codex&page=4', { page: 5 }, '?adapter=codex&page=5'],
      ['?adapter=codex&page=4', { page: 1 }, '?adapter=codex'],
      ['?adapter=codex&page=4', {}, '?adapter=codex&page=4'],
      ['?adapter=codex&q=x', { adapter: '', q: '' }, ''],
      ['?seq=3', { q: 'sessão de teste' }, '?seq=3&q=sess%C3%A3o+de+teste'],
    ];
    for (const [search, changes, want] of cases) expect(withHistoryFilters(search, changes), `${search} ${JSON.stringify(changes)}`).toBe(want);
    expect(readHistoryFilters(withHistoryFilters('', { q: 'a&b=c', project_id: 'p 1' }))).toEqual({ ...none, q: 'a&b=c', project_id: 'p 1' });
  });

  it('asks the server for the page of the filters, leaving out the empty ones', () => {
    expect(historyQuery({ ...none, page: 3, adapter: 'gemini', q: '  deploy ' })).toEqual({
      adapter: 'gemini',
      project_id: undefined,
      mode: undefined,
      q: 'deploy',
      limit: 50,
      offset: 100,
    });
    expect(historyQuery({ ...none, q: '   ' }).q).toBeUndefined();
  });
});

describe('history paging texts', () => {
  it('counts pages and the rows a page shows', () => {
    const cases: [number, number][] = [
      [0, 1],
      [1, 1],
      [50, 1],
      [51, 2],
      [123, 3],
    ];
    for (const [total, pages] of cases) expect(pageCount(total), String(total)).toBe(pages);
    expect(rangeText(1, 50, 123)).toBe('1–50 de 123');
    expect(rangeText(3, 23, 123)).toBe('101–123 de 123');
    expect(rangeText(1, 0, 0)).toBe('0 de 0');
  });
});

describe('sessionDates', () => {
  it("prefers the CLI's own dates and falls back to Kelvra's", () => {
    const base = { started_at: 1000, ended_at: 2000 };
    expect(sessionDates({ ...base, cli_started_at: 10, cli_updated_at: 20 })).toEqual({ start: 10, updated: 20 });
    expect(sessionDates({ ...base, cli_started_at: null, cli_updated_at: null })).toEqual({ start: 1000, updated: 2000 });
    expect(sessionDates({ ...base })).toEqual({ start: 1000, updated: 2000 });
    expect(sessionDates({ started_at: 1000, ended_at: null, cli_started_at: null, cli_updated_at: 30 })).toEqual({ start: 1000, updated: 30 });
    expect(sessionDates({ started_at: 1000, ended_at: null })).toEqual({ start: 1000, updated: null });
  });
});
