// The history of every session, launched and imported: its filters kept in
// the address (?adapter=&project_id=&mode=&q=&page=), the page of the list
// they ask for, and the dates and origin a row shows.
import type { HistoryQuery, Session } from '../api';
import { EV } from '../eventCatalog';
import { listRange, pageCount as pagesOf, wholeNumber, withListParams } from './listParams';

export const HISTORY_PAGE_SIZE = 50;

export interface HistoryFilters {
  // An adapter id.
  adapter: string;
  project_id: string;
  // "wrapper" (launched here) or "observed" (imported from the CLI).
  mode: string;
  // Text in the title.
  q: string;
  // 1-based page of the list.
  page: number;
}

export const ORIGIN_NAMES: Record<string, string> = {
  wrapper: 'lançada',
  observed: 'importada',
};

export const originName = (mode: string) => ORIGIN_NAMES[mode] ?? mode;

// A page number from the address; anything that is not a whole number from 1 up is page 1.
const pageNumber = (v: string | null) => wholeNumber(v, 1);

export function readHistoryFilters(search: string): HistoryFilters {
  const p = new URLSearchParams(search);
  const get = (k: string) => p.get(k) ?? '';
  return { adapter: get('adapter'), project_id: get('project_id'), mode: get('mode'), q: get('q'), page: pageNumber(p.get('page')) };
}

// The query string ("?..." or "") of `search` with the given filters changed.
// Another filter sends the list back to its first page; empty filters and page
// 1 are left out; other parameters stay.
export function withHistoryFilters(search: string, changes: Partial<HistoryFilters>): string {
  return withListParams(search, changes, { key: 'page', first: 1 });
}

export function historyQuery(f: HistoryFilters, size = HISTORY_PAGE_SIZE): HistoryQuery {
  return {
    adapter: f.adapter || undefined,
    project_id: f.project_id || undefined,
    mode: f.mode || undefined,
    q: f.q.trim() || undefined,
    limit: size,
    offset: (f.page - 1) * size,
  };
}

export const pageCount = (total: number, size = HISTORY_PAGE_SIZE) => pagesOf(total, size);

// "51–100 de 123": the rows a page shows among all of them.
export function rangeText(page: number, shown: number, total: number, size = HISTORY_PAGE_SIZE): string {
  return listRange((page - 1) * size, shown, total);
}

// The conversation's start and last update as the CLI recorded them, else
// when Kelvra started and ended the session.
export function sessionDates(s: Pick<Session, 'started_at' | 'ended_at' | 'cli_started_at' | 'cli_updated_at'>): {
  start: number | null;
  updated: number | null;
} {
  return { start: s.cli_started_at ?? s.started_at ?? null, updated: s.cli_updated_at ?? s.ended_at ?? null };
}

// Events after which the history is read again.
export const HISTORY_EVENTS = [
  EV.sessionImported,
  EV.sessionUpdated,
  EV.sessionStarted,
  EV.sessionEnded,
  EV.sessionDeleted,
  EV.importFinished,
  // The project column follows a session moved to a project, or a project gone.
  EV.sessionClassified,
  EV.sessionsAttached,
  EV.projectDeleted,
] as const;
