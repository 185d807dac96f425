// The retrospective analysis of the whole history: its records as the server
// sends them, the endpoints, and the pure rules of the wizard (which step a
// run is at, the estimate of model calls, the inventory's live progress, the
// review groups).
import { api, type Suggestion } from '../api';
import { EV } from '../eventCatalog';
import { noticeFor } from './eventNotices';
import { matchesQuery } from './textSearch';

// ---- Records ----

export interface RetroRun {
  id: string;
  status: string;
  depth: string;
  // The scope as stored: a JSON object as text (see parseScope).
  scope: string;
  budget_per_hour: number;
  budget_total: number;
  llm_calls: number;
  created_at: number;
  updated_at: number;
  last_error: string;
  pause_reason?: string;
  // Only in the answer of one run: its sessions by state.
  sessions?: { pending: number; done: number; failed: number };
}

export interface RetroCluster {
  id: string;
  run_id: string;
  name: string;
  description: string;
  existing_project_id: string | null;
  // JSON arrays as text (older answers may carry the arrays themselves): see listOf.
  dirs: string | string[] | null;
  session_ids: string | string[] | null;
  decision: string;
  approved_project_id: string | null;
  created_at: number;
}

export interface CliInventory {
  sessions: number;
  already_known: number;
  oldest_ms: number;
  newest_ms: number;
}

export interface InventoryFolder {
  dir: string;
  sessions: number;
  cli: string;
}

export interface InventoryReport {
  per_cli: Record<string, CliInventory>;
  folders: InventoryFolder[];
  estimated_invocations: number;
}

export interface RetroScope {
  clis: string[] | null;
  dirs: string[] | null;
  window_days: number;
  adapter: string;
  model: string;
}

// A planned run: the run itself, with the pruned transcripts planning stored
// again and the sessions it could no longer read.
export interface PlanAnswer extends RetroRun {
  restored: number;
  unreadable: string[];
}

export interface BatchGroup {
  type: string;
  count: number;
  items: Suggestion[];
}
export interface BatchProject {
  project_id: string;
  groups: BatchGroup[];
}

export interface BulkAnswer {
  resolved: number;
  skipped: number;
  errors: { id: string; error: string }[];
}

export interface UncoveredDir {
  dir: string;
  sessions: number;
}

// ---- Endpoints ----

const enc = encodeURIComponent;
const runPath = (id: string) => `/api/retro/runs/${enc(id)}`;

export const startInventory = (windowDays: number) =>
  api.post<{ status: string }>('/api/retro/inventory/start', { window_days: windowDays });
export const planRun = (body: { scope: RetroScope; budget_per_hour: number; budget_total: number }) =>
  api.post<PlanAnswer>('/api/retro/runs', body);
export const listRuns = () => api.get<RetroRun[] | null>('/api/retro/runs').then((l) => l ?? []);
export const getRun = (id: string) => api.get<RetroRun>(runPath(id));
export const proposeClusters = (id: string) =>
  api.post<RetroCluster[] | null>(`${runPath(id)}/cluster`).then((l) => l ?? []);
export const listClusters = (id: string) => api.get<RetroCluster[] | null>(`${runPath(id)}/clusters`).then((l) => l ?? []);
export const listUncovered = (id: string) =>
  api.get<UncoveredDir[] | null>(`${runPath(id)}/uncovered`).then((l) => l ?? []);
export const approveCluster = (id: string, rename: string) =>
  api.post<{ project_id: string }>(`/api/retro/clusters/${enc(id)}/approve`, rename ? { rename } : {});
export const discardCluster = (id: string) => api.post<{ status: string }>(`/api/retro/clusters/${enc(id)}/discard`);
export const mergeClusters = (runId: string, clusterIds: string[], name: string, existingProjectId: string) =>
  api.post<{ project_id: string }>(`${runPath(runId)}/merge`, {
    cluster_ids: clusterIds,
    name,
    existing_project_id: existingProjectId,
  });
export const startRun = (id: string) => api.post<{ status: string }>(`${runPath(id)}/start`);
export const resumeRun = (id: string) => api.post<{ status: string }>(`${runPath(id)}/resume`);
export const pauseRun = (id: string) => api.post<{ status: string }>(`${runPath(id)}/pause`);
export const cancelRun = (id: string) => api.post<{ status: string }>(`${runPath(id)}/cancel`);
export const getBatch = (id: string) => api.get<BatchProject[] | null>(`${runPath(id)}/batch`).then((l) => l ?? []);
export const bulkResolve = (runId: string, projectId: string, type: string, action: BulkAction, ids: string[]) =>
  api.post<BulkAnswer>(`${runPath(runId)}/bulk`, { project_id: projectId, type, action, ids });

export type BulkAction = 'accepted' | 'rejected';

// ---- The steps of the wizard ----

// A run's steps after its scope: the part of the address below the run.
export const RUN_STEPS = [
  { key: 'agrupamento', label: 'Agrupamento' },
  { key: 'execucao', label: 'Execução' },
  { key: 'revisao', label: 'Revisão' },
] as const;
export type RunStep = (typeof RUN_STEPS)[number]['key'];

export const STATUS_LABELS: Record<string, string> = {
  inventoried: 'inventariada',
  scoped: 'planejada',
  clustering: 'agrupando',
  clustered: 'agrupada',
  running: 'em execução',
  paused: 'pausada',
  done: 'concluída',
  canceled: 'cancelada',
  failed: 'falhou',
};
export const statusLabel = (s: string) => STATUS_LABELS[s] ?? s;

// The step a run's status puts it at: the proposals until its batches start,
// the batches until they are over, then the review.
export function stepOfStatus(status: string): RunStep {
  switch (status) {
    case 'running':
    case 'paused':
    case 'canceled':
    case 'failed':
      return 'execucao';
    case 'done':
      return 'revisao';
    default:
      return 'agrupamento';
  }
}

// The steps a run may show: those up to its status's, and the execution once
// clusters exist to run (a clustered run goes on to it).
export function reachableSteps(status: string): RunStep[] {
  const at = stepOfStatus(status);
  const upTo = status === 'clustered' ? 1 : RUN_STEPS.findIndex((s) => s.key === at);
  return RUN_STEPS.slice(0, upTo + 1).map((s) => s.key);
}

// The step shown: the one in the address when the run may show it, else its status's.
export function shownStep(asked: string | undefined, status: string): RunStep {
  const ok = reachableSteps(status);
  return asked && (ok as string[]).includes(asked) ? (asked as RunStep) : stepOfStatus(status);
}

// What each control of the execution may do in a status.
export const canStart = (status: string) => status === 'scoped' || status === 'clustered';
export const canResume = (status: string) => status === 'paused' || status === 'canceled';
export const canPause = (status: string) => status === 'running';
export const canCancel = (status: string) => status === 'running' || status === 'paused';
// A proposal of clusters is refused while the batches run and pointless once
// they ran. While one runs ("clustering") asking again is offered to a tab
// that did not start it; the server refuses the second.
export const canCluster = (status: string) => status === 'scoped' || status === 'clustering' || status === 'clustered';

// Why a run paused, as the app's notice says it ("" when unknown).
export function pauseReasonText(reason: string, error = ''): string {
  if (!reason) return '';
  const n = noticeFor({ type: EV.retroRunPaused, payload: { run_id: '', reason, error } as never });
  return n?.text ?? reason;
}

// ---- Scope ----

export function parseScope(text: string): RetroScope {
  const empty: RetroScope = { clis: null, dirs: null, window_days: 0, adapter: '', model: '' };
  try {
    const v = JSON.parse(text) as Partial<RetroScope> | null;
    if (!v || typeof v !== 'object') return empty;
    return {
      clis: Array.isArray(v.clis) ? v.clis.filter((x) => typeof x === 'string') : null,
      dirs: Array.isArray(v.dirs) ? v.dirs.filter((x) => typeof x === 'string') : null,
      window_days: typeof v.window_days === 'number' ? v.window_days : 0,
      adapter: typeof v.adapter === 'string' ? v.adapter : '',
      model: typeof v.model === 'string' ? v.model : '',
    };
  } catch {
    return empty;
  }
}

export const windowText = (days: number) =>
  days > 0 ? (days === 1 ? 'último dia' : `últimos ${days} dias`) : 'todo o histórico';

// The budget line: calls made of the total ("sem limite" when 0).
export function budgetText(run: Pick<RetroRun, 'llm_calls' | 'budget_total' | 'budget_per_hour'>): string {
  const used = `${run.llm_calls} ${run.llm_calls === 1 ? 'chamada' : 'chamadas'}`;
  const total = run.budget_total > 0 ? ` de ${run.budget_total}` : ' (sem limite total)';
  const hour = run.budget_per_hour > 0 ? ` · até ${run.budget_per_hour} por hora` : ' · sem limite por hora';
  return used + total + hour;
}

// ---- Inventory ----

// The sessions of a report by folder, all CLIs together, most sessions first.
export function foldersOf(report: InventoryReport, clis?: string[]): UncoveredDir[] {
  const by = new Map<string, number>();
  for (const f of report.folders ?? []) {
    if (clis && !clis.includes(f.cli)) continue;
    by.set(f.dir, (by.get(f.dir) ?? 0) + f.sessions);
  }
  return [...by.entries()]
    .map(([dir, sessions]) => ({ dir, sessions }))
    .sort((a, b) => b.sessions - a.sessions || a.dir.localeCompare(b.dir));
}

export const filterFolders = (list: UncoveredDir[], query: string) => list.filter((f) => matchesQuery(f.dir, query));

// The report an inventory event carries, or its error.
export function reportFromEvent(payload: Record<string, unknown>): { report?: InventoryReport; error?: string } {
  if (typeof payload.error === 'string' && payload.error) return { error: payload.error };
  const perCli = payload.per_cli && typeof payload.per_cli === 'object' ? (payload.per_cli as Record<string, CliInventory>) : {};
  const folders = Array.isArray(payload.folders) ? (payload.folders as InventoryFolder[]) : [];
  const est = typeof payload.estimated_invocations === 'number' ? payload.estimated_invocations : 0;
  return { report: { per_cli: perCli, folders, estimated_invocations: est } };
}

export interface CliProgress {
  done: number;
  total: number;
}
// The latest progress of each CLI, with an event's numbers.
export function withProgress(
  current: Record<string, CliProgress>,
  p: { cli: string; done: number; total: number },
): Record<string, CliProgress> {
  return { ...current, [p.cli]: { done: p.done, total: p.total } };
}

// ---- Estimate ----

// Sessions per batch call of the run.
export const BATCH_SIZE = 5;
// Bytes a folder's line takes in the clustering prompt, with its examples of titles.
const FOLDER_LINE_BYTES = 240;
// The part of the prompt budget the folders get (the rest: instructions and known projects).
const FOLDERS_SHARE = 0.7;

export interface CallEstimate {
  sessions: number;
  batches: number;
  clustering: number;
  synthesis: number;
  total: number;
}

// The model calls of an analysis: the pending sessions in batches of five,
// the clustering of the folders in prompts of `promptKib`, and at most one
// synthesis per project (a project per folder at most).
export function estimateCalls(sessions: number, folders: number, promptKib: number): CallEstimate {
  const batches = Math.ceil(Math.max(0, sessions) / BATCH_SIZE);
  const perPrompt = Math.max(1, Math.floor((Math.max(1, promptKib) * 1024 * FOLDERS_SHARE) / FOLDER_LINE_BYTES));
  const clustering = folders > 0 ? Math.ceil(folders / perPrompt) : 0;
  const synthesis = batches > 0 ? Math.min(folders, batches) : 0;
  return { sessions, batches, clustering, synthesis, total: batches + clustering + synthesis };
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
export const sessionsText = (n: number) => plural(n, 'sessão', 'sessões');
export const foldersText = (n: number) => plural(n, 'pasta', 'pastas');

export function estimateText(e: CallEstimate): string {
  if (e.sessions === 0) return 'Nenhuma sessão a analisar: nenhuma chamada ao modelo.';
  return (
    `Cerca de ${plural(e.total, 'chamada', 'chamadas')} ao modelo: ` +
    `${plural(e.batches, 'lote', 'lotes')} de até ${BATCH_SIZE} sessões (${plural(e.sessions, 'sessão ainda não analisada', 'sessões ainda não analisadas')}), ` +
    `${plural(e.clustering, 'de agrupamento', 'de agrupamento')} e até ${e.synthesis} de síntese.`
  );
}

// ---- Clusters ----

// A list the server stores as JSON text, or already decoded.
export function listOf(v: string | string[] | null | undefined): string[] {
  if (Array.isArray(v)) return v.filter((x) => typeof x === 'string');
  if (typeof v !== 'string' || !v) return [];
  try {
    const parsed = JSON.parse(v) as unknown;
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export const isPending = (c: RetroCluster) => c.decision === '' || c.decision === 'pending';

export const DECISION_LABELS: Record<string, string> = {
  pending: 'pendente',
  approved: 'aprovado',
  discarded: 'descartado',
};
export const decisionLabel = (d: string) => DECISION_LABELS[d] ?? d;

// ---- Review ----

export interface ReviewGroup {
  key: string;
  project_id: string;
  type: string;
  count: number;
  ids: string[];
  items: Suggestion[];
}

// The groups of the batch view as one list, project by project, each with the
// ids the reviewer sees (a bulk decision touches only those).
export function reviewGroups(view: BatchProject[]): ReviewGroup[] {
  const out: ReviewGroup[] = [];
  for (const p of view)
    for (const g of p.groups ?? []) {
      const items = g.items ?? [];
      out.push({
        key: `${p.project_id}\u0000${g.type}`,
        project_id: p.project_id,
        type: g.type,
        count: g.count,
        ids: items.map((s) => s.id),
        items,
      });
    }
  return out;
}

export function bulkText(action: BulkAction, r: BulkAnswer): string {
  const text0 =
    action === 'accepted' ? plural(r.resolved, 'aceita', 'aceitas') : plural(r.resolved, 'rejeitada', 'rejeitadas');
  let text = text0;
  if (r.skipped) text += `, ${plural(r.skipped, 'já resolvida antes', 'já resolvidas antes')}`;
  if (r.errors?.length) text += `, ${plural(r.errors.length, 'com erro', 'com erro')}`;
  return text + '.';
}
