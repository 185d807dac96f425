// The review queue's vocabulary and the pure parts of its page: Portuguese
// names of types, statuses and origins, reading and rewriting a payload,
// what an accept will show, the filters in the address, the list kept in
// step with live events, the keyboard cursor and the bulk runner.
import type { Suggestion } from '../api';

export const TYPE_LABELS: Record<string, string> = {
  add_memory: 'Memória',
  add_correction: 'Correção',
  create_skill: 'Nova skill',
  update_skill: 'Atualizar skill',
  'skill.learned': 'Skill aprendida',
  'skill.correction': 'Correção de skill',
  'skill.variant': 'Variante de skill',
  create_project: 'Novo projeto',
  pipeline: 'Pipeline',
  'secret.detected': 'Segredo detectado',
};

export const typeLabel = (t: string) => TYPE_LABELS[t] ?? t;

export const STATUS_LABELS: Record<string, string> = {
  pending: 'Pendente',
  deferred: 'Adiada',
  accepted: 'Aceita',
  auto_applied: 'Aplicada automaticamente',
  rejected: 'Rejeitada',
  reverted: 'Desfeita',
};

export const statusLabel = (s: string) => STATUS_LABELS[s] ?? s;

export const ORIGIN_LABELS: Record<string, string> = {
  incremental: 'análise das sessões',
  retroativa: 'retrospectiva',
  chat: 'chat',
};

export const originLabel = (o: string) => ORIGIN_LABELS[o] ?? o;

// The types among which a skill suggestion can be moved.
export const RETYPE_TYPES = ['skill.learned', 'skill.correction', 'skill.variant'] as const;
export const canRetype = (s: Suggestion) =>
  (RETYPE_TYPES as readonly string[]).includes(s.type) && (s.status === 'pending' || s.status === 'deferred');

// Only pending and deferred suggestions can still be decided.
export const isOpen = (s: Suggestion) => s.status === 'pending' || s.status === 'deferred';

export type Payload = Record<string, unknown>;

// The payload as an object, or undefined when its text is not a JSON object.
export function parsePayload(text: string): Payload | undefined {
  try {
    const v: unknown = JSON.parse(text || '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Payload) : undefined;
  } catch {
    return undefined;
  }
}

// A string member of a payload ("" when absent or of another kind).
export function payloadString(p: Payload | undefined, key: string): string {
  const v = p?.[key];
  return typeof v === 'string' ? v : '';
}

// A list-of-strings member of a payload (other items are left out).
export function payloadList(p: Payload | undefined, key: string): string[] {
  const v = p?.[key];
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

// The whole payload text with `content` replaced, every other member kept;
// undefined when the stored payload is not an object.
export function withContent(payload: string, content: string): string | undefined {
  const p = parsePayload(payload);
  return p ? JSON.stringify({ ...p, content }) : undefined;
}

// What accepting changes, and so what the preview shows.
export type PreviewKind = 'memory' | 'skill-diff' | 'skill-new' | 'project' | 'raw';

export function previewKind(s: Pick<Suggestion, 'type' | 'skill_id'>): PreviewKind {
  switch (s.type) {
    case 'add_memory':
    case 'add_correction':
      return 'memory';
    case 'update_skill':
    case 'skill.correction':
      return 'skill-diff';
    case 'skill.learned':
      return s.skill_id ? 'skill-diff' : 'skill-new';
    case 'create_skill':
    case 'skill.variant':
      return 'skill-new';
    case 'create_project':
      return 'project';
    default:
      return 'raw';
  }
}

// Types whose accept writes into a project (memory, a new skill, a pipeline);
// the others change an existing skill, create a project, or apply nothing.
const PROJECT_TYPES = new Set(['add_memory', 'add_correction', 'create_skill', 'skill.variant', 'pipeline']);

// Whether the user must pick a project before accepting: the suggestion has
// none, and what it changes lives in a project.
export const needsProject = (s: Pick<Suggestion, 'project_id' | 'type' | 'skill_id'>) =>
  !s.project_id && (PROJECT_TYPES.has(s.type) || (s.type === 'skill.learned' && !s.skill_id));

// The first memory of a project created from a suggestion: its description,
// or else its content.
export const projectSeedMemory = (description: string, content: string) => description.trim() || content.trim();

// The project memory after an accept appends `content`.
export const appendedMemory = (current: string, content: string) => (current ? `${current}\n\n${content}` : content);

// ---- Filters in the address: ?status=&projeto=&tipo= ----

export const ALL_STATUSES = 'all';
export const DEFAULT_STATUS = 'pending';
export const STATUS_FILTERS = ['pending', 'deferred', 'accepted', 'auto_applied', 'reverted', 'rejected', ALL_STATUSES] as const;

export interface SuggestionFilters {
  // A status, or ALL_STATUSES; absent from the address means pending.
  status: string;
  project: string;
  type: string;
}

const PARAMS: Record<keyof SuggestionFilters, string> = { status: 'status', project: 'projeto', type: 'tipo' };

export function readSuggestionFilters(search: string): SuggestionFilters {
  const q = new URLSearchParams(search);
  return {
    status: q.get(PARAMS.status) || DEFAULT_STATUS,
    project: q.get(PARAMS.project) ?? '',
    type: q.get(PARAMS.type) ?? '',
  };
}

// The query string ("?..." or "") with the given filters changed; the
// default status and empty filters are left out, other parameters stay.
export function withSuggestionFilters(search: string, changes: Partial<SuggestionFilters>): string {
  const q = new URLSearchParams(search);
  for (const [k, v] of Object.entries(changes) as [keyof SuggestionFilters, string][]) {
    if (v && !(k === 'status' && v === DEFAULT_STATUS)) q.set(PARAMS[k], v);
    else q.delete(PARAMS[k]);
  }
  const s = q.toString();
  return s ? `?${s}` : '';
}

// The status the API is asked for ("" = every status).
export const apiStatus = (f: SuggestionFilters) => (f.status === ALL_STATUSES ? '' : f.status);

export function matchesFilters(s: Suggestion, f: SuggestionFilters): boolean {
  return (
    (f.status === ALL_STATUSES || s.status === f.status) &&
    (!f.project || s.project_id === f.project) &&
    (!f.type || s.type === f.type)
  );
}

// ---- Live list ----

// Whether an event payload is a whole suggestion record (distillation sends
// only its type and title).
export function isSuggestionRecord(p: unknown): p is Suggestion {
  const r = p as Partial<Suggestion> | null;
  return (
    !!r &&
    typeof r === 'object' &&
    typeof r.id === 'string' &&
    typeof r.type === 'string' &&
    typeof r.status === 'string' &&
    typeof r.created_at === 'number'
  );
}

// The list (newest first) after `rec` was created or changed: it leaves when
// it no longer matches the filters, and takes its place by creation time
// when it does. With more pages to load (`complete` false), a record older
// than the last one shown is left for "Carregar mais".
export function applyLive(list: Suggestion[], rec: Suggestion, f: SuggestionFilters, complete: boolean): Suggestion[] {
  const rest = list.filter((s) => s.id !== rec.id);
  if (!matchesFilters(rec, f)) return rest.length === list.length ? list : rest;
  const last = rest[rest.length - 1];
  if (!complete && last && rec.created_at < last.created_at) return rest;
  const at = rest.findIndex((s) => s.created_at < rec.created_at);
  return at < 0 ? [...rest, rec] : [...rest.slice(0, at), rec, ...rest.slice(at)];
}

// ---- Keyboard cursor ----

// The id `delta` steps from `current` in `ids`, staying at the ends; the
// first (or last, going up) when nothing is selected yet.
export function moveCursor(ids: string[], current: string | undefined, delta: number): string | undefined {
  if (ids.length === 0) return undefined;
  const i = current === undefined ? -1 : ids.indexOf(current);
  if (i < 0) return delta >= 0 ? ids[0] : ids[ids.length - 1];
  return ids[Math.max(0, Math.min(ids.length - 1, i + delta))];
}

// When the selected suggestion leaves the list, the one that took its place
// (or the new last one) is selected.
export function keepCursor(before: string[], after: string[], current: string | undefined): string | undefined {
  if (current === undefined || after.includes(current)) return current;
  const i = before.indexOf(current);
  if (i < 0 || after.length === 0) return after[0];
  // The next one that is still there, else the nearest before.
  for (let j = i + 1; j < before.length; j++) if (after.includes(before[j])) return before[j];
  for (let j = i - 1; j >= 0; j--) if (after.includes(before[j])) return before[j];
  return after[0];
}

// ---- Bulk actions ----

export interface BulkFailure {
  id: string;
  message: string;
}

// Runs `action` on each id in turn (one request at a time), reporting the
// number done after each; failures are collected with their messages.
export async function runBulk(
  ids: string[],
  action: (id: string) => Promise<unknown>,
  progress: (done: number, failed: BulkFailure[]) => void,
): Promise<BulkFailure[]> {
  const failed: BulkFailure[] = [];
  for (let i = 0; i < ids.length; i++) {
    try {
      await action(ids[i]);
    } catch (e) {
      failed.push({ id: ids[i], message: (e as Error).message || String(e) });
    }
    progress(i + 1, [...failed]);
  }
  return failed;
}

// ---- Diff with folded context ----
