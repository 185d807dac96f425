// Full-text search over everything the agents did: the filters kept in the
// address (/busca?q=&kind=&adapter=&project_id=&de=&ate=&offset=), the request
// they make, the hits grouped for display, where each hit leads, and the
// snippet markup reduced to the only tag the server puts in it.
import { api, type SearchIndexState } from '../api';
import { EV } from '../eventCatalog';
import { wholeNumber, withListParams } from './listParams';

export type { SearchIndexState };

export const SEARCH_PATH = '/busca';
export const SEARCH_PAGE_SIZE = 20;

export type HitKind = 'transcript' | 'memory' | 'skill';

export interface SearchHit {
  kind: HitKind;
  // "" for memory and skill hits.
  session_id: string;
  // The transcript event; 0 when the session's title matched, and for memory and skills.
  seq: number;
  // "" when none.
  project_id: string;
  // "" for memory and skill hits.
  adapter: string;
  // The session's title, "Memória de <projeto>", or the skill's name.
  title: string;
  // HTML: the text escaped, the matches in <mark>…</mark>, "…" where it was cut.
  snippet: string;
  ts: number;
  // Lower is better.
  score: number;
  skill_id?: string;
}

export interface SearchResult {
  total: number;
  more?: boolean;
  hits: SearchHit[];
  index?: SearchIndexState;
}

// The state a `search.index` event carries; undefined when malformed.
export function indexStateOf(p: { [K in keyof SearchIndexState]?: unknown }): SearchIndexState | undefined {
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
  const indexed = n(p.indexed), pending = n(p.pending), percent = n(p.percent);
  if (indexed === undefined || pending === undefined || percent === undefined || typeof p.done !== 'boolean')
    return undefined;
  return { indexed, pending, percent, done: p.done };
}

// "índice: 62% do histórico" while the index is being built; "" once whole.
export function indexText(st: SearchIndexState | undefined): string {
  if (!st || st.done) return '';
  return `índice: ${Math.max(0, Math.min(99, Math.floor(st.percent)))}% do histórico`;
}

export interface SearchFilters {
  // The user's text as typed.
  q: string;
  // "" (everything) or one HitKind.
  kind: string;
  adapter: string;
  project_id: string;
  // Local calendar days, YYYY-MM-DD; "" when open.
  de: string;
  ate: string;
  offset: number;
}

export const KIND_OPTIONS: { value: string; label: string }[] = [
  { value: '', label: 'Tudo' },
  { value: 'transcript', label: 'Transcrições' },
  { value: 'memory', label: 'Memória' },
  { value: 'skill', label: 'Skills' },
];

// The offset lives in the address as ?offset=N, left out at 0.
const POSITION = { key: 'offset', first: 0 };

export function readSearchFilters(search: string): SearchFilters {
  const p = new URLSearchParams(search);
  const get = (k: string) => p.get(k) ?? '';
  return {
    q: get('q'),
    kind: get('kind'),
    adapter: get('adapter'),
    project_id: get('project_id'),
    de: get('de'),
    ate: get('ate'),
    offset: wholeNumber(p.get('offset'), 0),
  };
}

// The query string of `search` with the given filters changed; a change to
// anything but the offset starts again at the first result.
export function withSearchFilters(search: string, changes: Partial<SearchFilters>): string {
  return withListParams(search, changes, POSITION);
}

// The address of the search page for a text typed elsewhere (the header box).
export function searchHref(q: string): string {
  const text = q.trim();
  return text ? `${SEARCH_PATH}?${new URLSearchParams({ q: text })}` : SEARCH_PATH;
}

// Local midnight of a YYYY-MM-DD day, `days` later (0 = that day), in ms;
// undefined for anything that is not a real date.
export function localDayStart(day: string, days = 0): number | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return undefined;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const date = new Date(y, mo, d);
  // new Date rolls 2025-02-30 over into March: such a day does not exist.
  if (date.getFullYear() !== y || date.getMonth() !== mo || date.getDate() !== d) return undefined;
  date.setDate(d + days);
  return date.getTime();
}

// Whether the period is backwards (its end before its start).
export const periodReversed = (f: Pick<SearchFilters, 'de' | 'ate'>) =>
  Boolean(f.de && f.ate && /^\d{4}-\d{2}-\d{2}$/.test(f.de) && /^\d{4}-\d{2}-\d{2}$/.test(f.ate) && f.ate < f.de);

// The API request for the filters: `from` is the start of the first day,
// `to` (exclusive) the start of the day after the last one.
export function searchRequest(f: SearchFilters, size = SEARCH_PAGE_SIZE): string {
  const p = new URLSearchParams({ q: f.q });
  if (f.kind) p.set('kind', f.kind);
  if (f.adapter) p.set('adapter', f.adapter);
  if (f.project_id) p.set('project_id', f.project_id);
  const from = localDayStart(f.de);
  const to = localDayStart(f.ate, 1);
  if (from !== undefined) p.set('from', String(from));
  if (to !== undefined) p.set('to', String(to));
  p.set('limit', String(size));
  p.set('offset', String(f.offset));
  return `/api/search?${p}`;
}

export const runSearch = (f: SearchFilters, signal?: AbortSignal) => api.get<SearchResult>(searchRequest(f), signal);

// Whether there is anything to search for: the server refuses an empty text.
export const hasQuery = (f: Pick<SearchFilters, 'q'>) => f.q.trim() !== '';

// Whether any filter besides the text narrows the search.
export const narrowed = (f: SearchFilters) => Boolean(f.kind || f.adapter || f.project_id || f.de || f.ate);

// Hits shown together: consecutive hits of one session, of one project's
// memory or of one skill, in the order the server ranked them.
export interface HitGroup {
  key: string;
  kind: HitKind;
  hits: SearchHit[];
}

function groupKey(h: SearchHit): string {
  if (h.kind === 'transcript') return `transcript:${h.session_id}`;
  if (h.kind === 'skill') return `skill:${h.skill_id || h.title}:${h.project_id}`;
  return `memory:${h.project_id}`;
}

export function groupHits(hits: SearchHit[]): HitGroup[] {
  const groups: HitGroup[] = [];
  for (const h of hits) {
    const key = groupKey(h);
    const last = groups.at(-1);
    if (last && last.key === key) last.hits.push(h);
    else groups.push({ key, kind: h.kind, hits: [h] });
  }
  // The same key may come back later in the ranking: keep each group's key unique for rendering.
  const seen = new Map<string, number>();
  for (const g of groups) {
    const n = seen.get(g.key) ?? 0;
    seen.set(g.key, n + 1);
    if (n > 0) g.key = `${g.key}#${n}`;
  }
  return groups;
}

const enc = encodeURIComponent;

// Where a group's title leads: the session's transcript, the project's memory
// or its skills; undefined when there is no page for it.
export function groupHref(h: SearchHit): string | undefined {
  if (h.kind === 'transcript') return h.session_id ? `/historico/${enc(h.session_id)}` : undefined;
  if (!h.project_id) return undefined;
  return h.kind === 'memory' ? `/projetos/${enc(h.project_id)}` : `/projetos/${enc(h.project_id)}/skills`;
}

// Where one hit leads: a transcript event opens at that event (seq 0 is the
// title, so the transcript from its start); memory and skills their pages.
export function hitHref(h: SearchHit): string | undefined {
  const base = groupHref(h);
  if (!base || h.kind !== 'transcript' || h.seq <= 0) return base;
  return `${base}?seq=${h.seq}`;
}

// A group's heading: the session's title, else a fixed text.
export function groupTitle(h: SearchHit): string {
  const t = h.title.trim();
  if (t) return t;
  if (h.kind === 'transcript') return 'Sessão sem título';
  return h.kind === 'memory' ? 'Memória do projeto' : 'Skill sem nome';
}

export const KIND_LABELS: Record<HitKind, string> = {
  transcript: 'Transcrição',
  memory: 'Memória',
  skill: 'Skill',
};

const ENTITY = /^&(?:[a-zA-Z][a-zA-Z0-9]{1,31}|#\d{1,7}|#x[0-9a-fA-F]{1,6});/;

// Escapes text for HTML, keeping the character references the server already wrote.
function escapeText(s: string): string {
  let out = '';
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === '<') out += '&lt;';
    else if (c === '>') out += '&gt;';
    else if (c === '"') out += '&quot;';
    else if (c === '&') {
      const m = ENTITY.exec(s.slice(i));
      if (m) {
        out += m[0];
        i += m[0].length - 1;
      } else out += '&amp;';
    } else out += c;
  }
  return out;
}

// The snippet as HTML that holds nothing but text and <mark> elements: any
// other markup is shown as text, a stray </mark> is dropped and one left open
// is closed. The server escapes everything already; this keeps a fault there
// from ever becoming markup on the page.
export function safeSnippet(html: string): string {
  let out = '';
  let open = 0;
  for (const part of html.split(/(<\/?mark>)/)) {
    if (part === '<mark>') {
      out += part;
      open++;
    } else if (part === '</mark>') {
      if (open > 0) {
        out += part;
        open--;
      }
    } else out += escapeText(part);
  }
  return out + '</mark>'.repeat(open);
}

const dayFmt = new Intl.DateTimeFormat('pt-BR', { dateStyle: 'short' });

// The day of a time, "15/12/2026".
export const formatDay = (ms: number) => (ms ? dayFmt.format(new Date(ms)) : '—');

// "1 resultado", "57 resultados".
// `more`: the search read only its newest matches (as many as can be paged),
// and there are more.
export const resultCount = (n: number, more = false) =>
  more ? `mais de ${n.toLocaleString('pt-BR')} resultados` : n === 1 ? '1 resultado' : `${n.toLocaleString('pt-BR')} resultados`;

// Events after which the current search is run again: new transcripts arrive with imports.
export const SEARCH_EVENTS = [EV.importFinished] as const;
