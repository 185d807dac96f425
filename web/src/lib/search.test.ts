import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listRange, wholeNumber, withListParams } from './listParams';
import {
  groupHits,
  groupHref,
  groupTitle,
  hitHref,
  indexStateOf,
  indexText,
  localDayStart,
  narrowed,
  periodReversed,
  readSearchFilters,
  resultCount,
  safeSnippet,
  searchHref,
  searchRequest,
  withSearchFilters,
  type SearchFilters,
  type SearchHit,
} from './search';

const none: SearchFilters = { q: '', kind: '', adapter: '', project_id: '', de: '', ate: '', offset: 0 };

const hit = (h: Partial<SearchHit>): SearchHit => ({
  kind: 'transcript',
  session_id: '',
  seq: 0,
  project_id: '',
  adapter: '',
  title: '',
  snippet: '',
  ts: 0,
  score: 0,
  ...h,
});

describe('search filters in the address', () => {
  it('reads every filter and a valid offset; anything else is offset 0', () => {
    expect(readSearchFilters('?q=erro+de+%22conex%C3%A3o%22&kind=memory&adapter=codex&project_id=p1&de=2025-01-06&ate=2025-01-31&offset=40')).toEqual({
      q: 'erro de "conexão"',
      kind: 'memory',
      adapter: 'codex',
      project_id: 'p1',
      de: '2025-01-06',
      ate: '2025-01-31',
      offset: 40,
    });
    for (const [search, offset] of [
      ['', 0],
      ['?offset=-20', 0],
      ['?offset=2.5', 0],
      ['?offset=x', 0],
      ['?offset=0', 0],
      ['?offset=7', 7],
    ] as const)
      expect(readSearchFilters(search).offset, search).toBe(offset);
  });

  it('starts again at the first result when a filter changes, keeps the offset otherwise', () => {
    const cases: [string, Partial<SearchFilters>, string][] = [
      ['?q=bug&offset=40', { kind: 'skill' }, '?q=bug&kind=skill'],
      ['?q=bug&offset=40', { q: 'bugs' }, '?q=bugs'],
      ['?q=bug&offset=40', { de: '2025-01-01' }, '?q=bug&de=2025-01-01'],
      ['?q=bug&offset=40', { offset: 60 }, '?q=bug&offset=60'],
      ['?q=bug&offset=40', { offset: 0 }, '?q=bug'],
      ['?q=bug&offset=40', {}, '?q=bug&offset=40'],
      ['?q=bug&adapter=codex&ate=2025-02-01', { adapter: '', ate: '' }, '?q=bug'],
    ];
    for (const [search, changes, want] of cases) expect(withSearchFilters(search, changes), `${search} ${JSON.stringify(changes)}`).toBe(want);
    // What goes in comes back out, whatever characters the text holds.
    const q = 'foo AND (bar OR " -baz & #1 ?x=y';
    expect(readSearchFilters(withSearchFilters('', { q, project_id: 'p 1' }))).toEqual({ ...none, q, project_id: 'p 1' });
  });

  it('opens the page for a text typed in the header, trimmed', () => {
    expect(searchHref('memoria')).toBe('/busca?q=memoria');
    expect(readSearchFilters(searchHref('  "frase exata" -fora ').slice('/busca'.length)).q).toBe('"frase exata" -fora');
    expect(searchHref('   ')).toBe('/busca');
  });
});

describe('shared list position helpers', () => {
  it('reads whole numbers from a minimum and writes the position only past its start', () => {
    expect([wholeNumber('3', 1), wholeNumber('0', 1), wholeNumber(null, 0), wholeNumber('1e3', 0)]).toEqual([3, 1, 0, 0]);
    // A position that cannot be read is dropped when the address is written again.
    expect(withListParams('?page=abc&q=x', {}, { key: 'page', first: 1 })).toBe('?q=x');
    expect(withListParams('?seq=3', { q: 'sessão' }, { key: 'offset', first: 0 })).toBe('?seq=3&q=sess%C3%A3o');
  });

  it('tells the range of items shown from an offset', () => {
    expect(listRange(0, 20, 57)).toBe('1–20 de 57');
    expect(listRange(40, 17, 57)).toBe('41–57 de 57');
    expect(listRange(7, 20, 57)).toBe('8–27 de 57');
    expect(listRange(80, 0, 57)).toBe('0 de 57');
  });
});

describe('dates of the period', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  it.each([
    // São Paulo has no daylight saving time since 2019: always UTC-3.
    ['America/Sao_Paulo', '2025-01-06', 0, Date.UTC(2025, 0, 6, 3)],
    ['America/Sao_Paulo', '2025-01-31', 1, Date.UTC(2025, 1, 1, 3)],
    ['America/Sao_Paulo', '2024-12-31', 1, Date.UTC(2025, 0, 1, 3)],
    ['America/Sao_Paulo', '2024-02-28', 1, Date.UTC(2024, 1, 29, 3)],
    // The day clocks go forward is 23 hours long: the next day starts at local midnight, not 24 h later.
    ['America/New_York', '2025-03-09', 0, Date.UTC(2025, 2, 9, 5)],
    ['America/New_York', '2025-03-09', 1, Date.UTC(2025, 2, 10, 4)],
    ['UTC', '2025-07-01', 0, Date.UTC(2025, 6, 1)],
  ] as const)('%s: %s plus %i day(s)', (zone, day, plus, want) => {
    vi.stubEnv('TZ', zone);
    expect(localDayStart(day, plus)).toBe(want);
  });

  it('ignores what is not a real day', () => {
    for (const d of ['', '2025-1-6', '2025-02-30', '2025-13-01', 'ontem', '2025-01-06T00:00']) expect(localDayStart(d), d).toBeUndefined();
  });

  it('tells a period that ends before it starts', () => {
    expect(periodReversed({ de: '2025-02-01', ate: '2025-01-31' })).toBe(true);
    expect(periodReversed({ de: '2025-02-01', ate: '2025-02-01' })).toBe(false);
    expect(periodReversed({ de: '2025-02-01', ate: '' })).toBe(false);
  });
});

describe('the request the filters make', () => {
  beforeEach(() => {
    vi.stubEnv('TZ', 'America/Sao_Paulo');
  });
  afterEach(() => {
    vi.unstubAllEnvs();
  });
  const params = (f: SearchFilters) => {
    const url = new URL(searchRequest(f), 'http://x');
    expect(url.pathname).toBe('/api/search');
    return Object.fromEntries(url.searchParams);
  };

  it('sends the text as typed, the page of 20 and only the filters that are set', () => {
    expect(params({ ...none, q: '  "erro de conexão" -mysql ' })).toEqual({ q: '  "erro de conexão" -mysql ', limit: '20', offset: '0' });
    expect(params({ q: 'x', kind: 'skill', adapter: 'gemini', project_id: 'p1', de: '2025-01-06', ate: '2025-01-06', offset: 40 })).toEqual({
      q: 'x',
      kind: 'skill',
      adapter: 'gemini',
      project_id: 'p1',
      from: String(Date.UTC(2025, 0, 6, 3)),
      // The last day counts whole: the end is the start of the day after.
      to: String(Date.UTC(2025, 0, 7, 3)),
      limit: '20',
      offset: '40',
    });
    expect(params({ ...none, q: 'x', de: 'lixo', ate: '2025-02-30' })).toEqual({ q: 'x', limit: '20', offset: '0' });
  });

  it('tells when filters besides the text are set', () => {
    expect(narrowed(none)).toBe(false);
    for (const k of ['kind', 'adapter', 'project_id', 'de', 'ate'] as const) expect(narrowed({ ...none, [k]: 'x' }), k).toBe(true);
  });
});

describe('grouping hits', () => {
  it('keeps consecutive hits of one session, memory or skill together, in ranked order', () => {
    const hits = [
      hit({ session_id: 's1', seq: 4 }),
      hit({ session_id: 's1', seq: 9 }),
      hit({ kind: 'memory', project_id: 'p1', title: 'Memória de Loja' }),
      hit({ kind: 'memory', project_id: 'p1', title: 'Memória de Loja' }),
      hit({ kind: 'skill', project_id: 'p1', skill_id: 'k1', title: 'Publicar' }),
      hit({ kind: 'skill', project_id: 'p1', skill_id: 'k2', title: 'Publicar' }),
      hit({ kind: 'memory', project_id: 'p2' }),
      hit({ session_id: 's2', seq: 1 }),
      hit({ session_id: 's1', seq: 2 }),
    ];
    const groups = groupHits(hits);
    expect(groups.map((g) => [g.kind, g.hits.length])).toEqual([
      ['transcript', 2],
      ['memory', 2],
      ['skill', 1],
      ['skill', 1],
      ['memory', 1],
      ['transcript', 1],
      ['transcript', 1],
    ]);
    expect(groups.flatMap((g) => g.hits)).toEqual(hits);
    // A session ranked again further down is its own group, with a key of its own.
    expect(new Set(groups.map((g) => g.key)).size).toBe(groups.length);
    expect(groupHits([])).toEqual([]);
  });
});

describe('where hits lead', () => {
  it.each([
    ['a transcript event opens at that event', hit({ session_id: 's1', seq: 12 }), '/historico/s1?seq=12', '/historico/s1'],
    ['a matched title opens the transcript from the start', hit({ session_id: 's1', seq: 0 }), '/historico/s1', '/historico/s1'],
    ['an id is escaped in the path', hit({ session_id: 'a/b c', seq: 3 }), '/historico/a%2Fb%20c?seq=3', '/historico/a%2Fb%20c'],
    ['memory opens the project memory', hit({ kind: 'memory', project_id: 'p1' }), '/projetos/p1', '/projetos/p1'],
    ['a skill opens the project skills', hit({ kind: 'skill', project_id: 'p1', skill_id: 'k' }), '/projetos/p1/skills', '/projetos/p1/skills'],
    ['a skill of no project has no page', hit({ kind: 'skill', skill_id: 'k' }), undefined, undefined],
  ])('%s', (_name, h, want, wantGroup) => {
    expect(hitHref(h)).toBe(want);
    expect(groupHref(h)).toBe(wantGroup);
  });

  it('names a group by its title, with a fallback for each kind', () => {
    expect(groupTitle(hit({ title: ' Migração do banco ' }))).toBe('Migração do banco');
    expect(groupTitle(hit({ title: '  ' }))).toBe('Sessão sem título');
    expect(groupTitle(hit({ kind: 'memory' }))).toBe('Memória do projeto');
    expect(groupTitle(hit({ kind: 'skill' }))).toBe('Skill sem nome');
  });
});

describe('safeSnippet', () => {
  it.each([
    ['text and marks pass', 'o <mark>erro</mark> de conexão…', 'o <mark>erro</mark> de conexão…'],
    ['references the server wrote stay', 'a &lt;b&gt; &amp; &quot;c&quot; &#39;d&#39; &#x27;', 'a &lt;b&gt; &amp; &quot;c&quot; &#39;d&#39; &#x27;'],
    ['a bare ampersand is escaped', 'R&D & co', 'R&amp;D &amp; co'],
    ['a script is shown as text', '<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['an image with a handler too', 'x<img src=x onerror="alert(1)">', 'x&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    ['a mark with attributes is not a mark', '<mark onclick="x">a</mark>', '&lt;mark onclick=&quot;x&quot;&gt;a'],
    ['upper-case MARK is text', '<MARK>a</MARK>', '&lt;MARK&gt;a&lt;/MARK&gt;'],
    ['a stray closing mark is dropped', 'a</mark>b', 'ab'],
    ['an open mark is closed', '<mark>a', '<mark>a</mark>'],
    ['nested marks stay balanced', '<mark><mark>a</mark>', '<mark><mark>a</mark></mark>'],
    ['a tag split across a mark stays text', '<<mark>b</mark>>', '&lt;<mark>b</mark>&gt;'],
    ['empty', '', ''],
  ])('%s', (_name, input, want) => {
    expect(safeSnippet(input)).toBe(want);
  });

  it('leaves no tag other than mark, whatever comes in', () => {
    const nasty = ['<svg/onload=alert(1)>', '<a href="javascript:x">l</a>', '</mark><iframe>', '<mark<b>>', '<!-- c -->', '<![CDATA[x]]>', '<mark >a</mark >'];
    for (const s of nasty) {
      const tags = safeSnippet(s).match(/<[^>]*>/g) ?? [];
      for (const t of tags) expect(t, s).toMatch(/^<\/?mark>$/);
    }
  });
});

describe('result count', () => {
  it('says one, many and thousands in Portuguese', () => {
    expect(resultCount(0)).toBe('0 resultados');
    expect(resultCount(1)).toBe('1 resultado');
    expect(resultCount(1234)).toBe('1.234 resultados');
    expect(resultCount(10000, true)).toBe('mais de 10.000 resultados');
  });
});

describe('the index behind the import', () => {
  it('says how much of the history is indexed while it is built, and nothing once whole', () => {
    const cases: [Parameters<typeof indexText>[0], string][] = [
      [undefined, ''],
      [{ indexed: 10, pending: 0, percent: 100, done: true }, ''],
      [{ indexed: 62, pending: 38, percent: 62, done: false }, 'índice: 62% do histórico'],
      [{ indexed: 0, pending: 5, percent: 0, done: false }, 'índice: 0% do histórico'],
      // Never 100% while something waits.
      [{ indexed: 999, pending: 1, percent: 100, done: false }, 'índice: 99% do histórico'],
    ];
    for (const [st, want] of cases) expect(indexText(st)).toBe(want);
  });

  it('reads the event payload and drops a malformed one', () => {
    expect(indexStateOf({ indexed: 3, pending: 1, percent: 75, done: false })).toEqual({
      indexed: 3,
      pending: 1,
      percent: 75,
      done: false,
    });
    expect(indexStateOf({ indexed: '3', pending: 1, percent: 75, done: false })).toBeUndefined();
    expect(indexStateOf({ indexed: 3, pending: 1, percent: 75 })).toBeUndefined();
  });
});
