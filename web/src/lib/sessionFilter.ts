// The filters of a session list, kept in the address (?q=...&status=...&cli=...&projeto=...)
// so that a reload or a shared link shows the same list.
import type { Session } from '../api';
import { adapterName } from './format';
import { displayStatus, sessionTitle } from './sessionView';
import { matchesQuery } from './textSearch';

export interface SessionFilters {
  // Free text matched against title, CLI, project name and id.
  q: string;
  // A status, or "failed" for ended sessions whose launch failed.
  status: string;
  // An adapter id.
  cli: string;
  // A project id, or NO_PROJECT.
  project: string;
}

export const NO_PROJECT = '_none';

// Query parameter of each filter.
export const FILTER_PARAMS: Record<keyof SessionFilters, string> = {
  q: 'q',
  status: 'status',
  cli: 'cli',
  project: 'projeto',
};

export function readFilters(search: string): SessionFilters {
  const p = new URLSearchParams(search);
  const get = (k: keyof SessionFilters) => p.get(FILTER_PARAMS[k]) ?? '';
  return { q: get('q'), status: get('status'), cli: get('cli'), project: get('project') };
}

// The query string ("?..." or "") of `search` with the given filters changed;
// other parameters stay, empty filters go away.
export function withFilters(search: string, changes: Partial<SessionFilters>): string {
  const p = new URLSearchParams(search);
  for (const [k, v] of Object.entries(changes) as [keyof SessionFilters, string][]) {
    if (v) p.set(FILTER_PARAMS[k], v);
    else p.delete(FILTER_PARAMS[k]);
  }
  const s = p.toString();
  return s ? `?${s}` : '';
}

// Whether every word of `q` is found in the session's title, CLI, project name or id.
export function matchesText(s: Session, projectName: string, q: string): boolean {
  return matchesQuery([s.title, sessionTitle(s), s.adapter, adapterName(s.adapter), projectName, s.id].join('\n'), q);
}

function matchesStatus(s: Session, status: string): boolean {
  if (!status) return true;
  // "Encerrada" keeps the failed ones too: they ended as well.
  if (status === 'ended') return s.status === 'ended';
  if (status === 'failed') return displayStatus(s) === 'failed';
  return s.status === status;
}

export function filterSessions(list: Session[], f: SessionFilters, projectNames: Map<string, string>): Session[] {
  return list.filter(
    (s) =>
      (!f.project || (f.project === NO_PROJECT ? !s.project_id : s.project_id === f.project)) &&
      matchesStatus(s, f.status) &&
      (!f.cli || s.adapter === f.cli) &&
      matchesText(s, s.project_id ? projectNames.get(s.project_id) ?? '' : '', f.q),
  );
}
