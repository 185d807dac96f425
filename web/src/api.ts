// The one typed client of the HTTP API. Every page goes through it, so errors
// arrive in one shape: the API's `error` member, or a network message; and a
// 401 (no install token) closes the access gate for the whole app.
import { access } from './lib/access';

export class ApiError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

async function request<T>(method: string, path: string, body?: unknown, signal?: AbortSignal): Promise<T> {
  let res: Response;
  try {
    res = await fetch(path, {
      method,
      signal,
      headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch (e) {
    if ((e as Error).name === 'AbortError') throw e;
    throw new ApiError('Sem conexão com o servidor Kelvra.', 0);
  }
  const text = await res.text();
  let data: unknown = undefined;
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = undefined;
    }
  }
  if (!res.ok) {
    if (res.status === 401) access.deny();
    const msg =
      data && typeof data === 'object' && 'error' in data ? String((data as { error: unknown }).error) : text.trim();
    throw new ApiError(msg || `Erro ${res.status}`, res.status);
  }
  return data as T;
}

export const api = {
  get: <T>(path: string, signal?: AbortSignal) => request<T>('GET', path, undefined, signal),
  post: <T>(path: string, body?: unknown, signal?: AbortSignal) => request<T>('POST', path, body ?? {}, signal),
  put: <T>(path: string, body?: unknown) => request<T>('PUT', path, body ?? {}),
  patch: <T>(path: string, body?: unknown) => request<T>('PATCH', path, body ?? {}),
  del: <T>(path: string) => request<T>('DELETE', path),
};

const enc = encodeURIComponent;
const query = (params: Record<string, string | undefined>) => {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v) q.set(k, v);
  const s = q.toString();
  return s ? `?${s}` : '';
};

// ---- Records ----

export interface Health {
  status: string;
}

export interface DirEntry {
  name: string;
  path: string;
}

export interface DirListing {
  path: string;
  parent: string;
  home: string;
  entries: DirEntry[];
}

export interface Project {
  id: string;
  slug: string;
  name: string;
  description: string;
  dirs: string[];
  created_at: number;
  updated_at: number;
  workspace_dir: string;
}

export interface MemoryVersion {
  id: number;
  project_id: string;
  content: string;
  note: string;
  created_at: number;
}

export interface Skill {
  id: string;
  project_id: string;
  slug: string;
  name: string;
  content: string;
  created_at: number;
  updated_at: number;
  active_generation: number;
  evolution_policy: string;
  origin: string;
  metadata: string;
}

export type SessionStatus = 'active' | 'ended' | 'archived' | 'observed';

export interface Session {
  id: string;
  project_id: string;
  adapter: string;
  external_ref: string | null;
  mode: 'wrapper' | 'observed';
  title: string;
  status: SessionStatus;
  continues: string | null;
  started_at: number;
  ended_at: number | null;
  analyzed_at: number | null;
  context_used: number;
  context_limit: number;
  summary: string;
  transcript_pruned: boolean;
  workspace_dir: string;
  source_dir: string;
  // Why the launch failed after the record was made; "" otherwise.
  launch_error: string;
  // How its program ended: exit status, or the signal that killed it (null
  // while it runs, and for sessions that ended before these were recorded).
  exit_code: number | null;
  exit_signal: number | null;
  // Why the session ended when not by its program ("servidor reiniciado"); "" otherwise.
  end_note: string;
  // The launch failed, or the program exited with a status other than 0 within
  // its first 10 seconds: shown as "falhou" with its last output.
  failed: boolean;
  // The CLI's own dates of the conversation (first and last entry); null
  // when the CLI did not record them (and for a launch not imported yet).
  cli_started_at?: number | null;
  cli_updated_at?: number | null;
}

// A session of the history, with the number of its transcript events.
export interface HistorySession extends Session {
  event_count: number;
}

export interface HistoryQuery {
  adapter?: string;
  project_id?: string;
  // "wrapper" (launched here) or "observed" (imported from the CLI).
  mode?: string;
  // Text in the title.
  q?: string;
  limit?: number;
  offset?: number;
}

export interface HistoryPage {
  total: number;
  sessions: HistorySession[];
}

// One entry of a transcript, as the CLI stored it. Roles: user, assistant,
// system, tool. Kinds: "text" (a message; "" in older rows), "thinking",
// "tool_call" (content: the input as compact JSON), "tool_result" (content:
// the result text); older rows hold the placeholders "[tool_use]" and
// "[tool_result]" with the kinds tool_use and tool_result. A very long input
// or result keeps its head and tail around "[… N bytes omitidos …]".
export interface TranscriptEvent {
  session_id: string;
  seq: number;
  role: string;
  kind: string;
  content: string;
  tokens_in: number;
  tokens_out: number;
  created_at: number;
  // The tool's name, on a call and on the result that answers it.
  tool: string;
  // Links a result to its call; "" when the CLI keeps none.
  call_id: string;
  // A tool result the CLI marked as failed.
  is_error: boolean;
  // The model that wrote an assistant event; "" when unknown.
  model: string;
  cache_read_tokens: number;
  cache_write_tokens: number;
}

export interface TranscriptPage {
  // The session whose events these are: for a launched session, its imported copy.
  session_id: string;
  total: number;
  // Where this page starts among all the events.
  offset: number;
  pruned: boolean;
  events: TranscriptEvent[];
}

// What one CLI brought in the last import pass.
export interface ImportCounts {
  imported: number;
  updated: number;
  error?: string;
}

// Counts of a finished sweep.
export interface SweepResult {
  sessions: number;
  created: number;
  duplicates: number;
  dropped: number;
  screened_out: number;
  proactive: number;
  auto_applied: number;
}

// The state of learning from sessions: imports from the CLIs and the sweep
// that distils pending sessions into suggestions.
export interface LearningState {
  import: {
    running: boolean;
    last: null | { started_at: number; finished_at: number; by_adapter: Record<string, ImportCounts> };
  };
  pending: number;
  sweep: {
    running: boolean;
    done: number;
    total: number;
    started_at: number | null;
    last: null | { finished_at: number; result: SweepResult | null; error: string; suggestion_ids: string[] | null };
  };
}

export interface Adapter {
  id: string;
  installed: { present: boolean; path: string; version: string };
  caps: { hooks: boolean; headless: boolean; own_session_id: boolean; context_measured: boolean };
}

export interface HandoffSummary {
  summary: string;
  // The CLI that writes summaries and runs the continued session.
  adapter: string;
}

export interface HandoffResult {
  old_id: string;
  new_id: string;
  summary: string;
}

export type SuggestionStatus = 'pending' | 'deferred' | 'accepted' | 'auto_applied' | 'reverted' | 'rejected';

// A proposal in the review queue. `payload` is a JSON object as text; its
// members depend on the type (content, name, description, dirs, ...).
export interface Suggestion {
  id: string;
  // "" when the suggestion has no project.
  project_id: string;
  session_id: string | null;
  skill_id: string | null;
  type: string;
  status: SuggestionStatus | string;
  title: string;
  payload: string;
  evidence: string;
  origin: string;
  created_at: number;
  resolved_at: number | null;
}

export interface SuggestionQuery {
  project_id?: string;
  status?: string;
  type?: string;
  limit?: number;
  // The next page: those listed after the suggestion created at `before`
  // whose id is `before_id` (the last one shown).
  before?: number;
  before_id?: string;
}

// What the user changed before accepting: an empty title keeps the stored
// one; `payload` is the whole payload object as text; `project_id` only for
// a suggestion without project.
export interface AcceptChanges {
  title?: string;
  payload?: string;
  project_id?: string;
}

export type Settings = Record<string, string>;

// One entry of the server's settings catalogue, with its stored value.
export interface SettingSpec {
  key: string;
  value: string;
  default: string;
  kind: 'adapter' | 'number' | string;
  min: number | null;
  max: number | null;
}

// ---- Endpoints ----

export const health = (signal?: AbortSignal) => api.get<Health>('/api/health', signal);
export const listDirs = (path?: string) => api.get<DirListing>('/api/fs/dirs' + query({ path }));

export const listProjects = () => api.get<Project[]>('/api/projects');

// Whether the server refuses this browser (401), asked with a cheap
// authenticated read; a server that is away does not count as a refusal.
export const accessRefused = () =>
  listProjects().then(
    () => false,
    (e) => e instanceof ApiError && e.status === 401,
  );

export const getProject = (id: string) => api.get<Project>(`/api/projects/${enc(id)}`);
export const createProject = (p: { name: string; description: string; dirs: string[] }) =>
  api.post<Project>('/api/projects', p);
export const updateProject = (id: string, p: { name: string; description: string }) =>
  api.put<{ ok: boolean }>(`/api/projects/${enc(id)}`, p);
// Deletes the project's records, memory versions, skills and workspace of
// links (never the user's own folders); 409 while one of its sessions runs.
export const deleteProject = (id: string) => api.del<void>(`/api/projects/${enc(id)}`);

export const addProjectDirs = (id: string, dirs: string[]) => api.post<Project>(`/api/projects/${enc(id)}/dirs`, { dirs });
// Takes one directory out of the project (nothing on disk changes); the
// sessions imported from it leave the project. 404 when it is not one of them.
export const removeProjectDir = (id: string, dir: string) =>
  api.del<Project>(`/api/projects/${enc(id)}/dirs` + query({ dir }));

export const getMemory = (projectId: string) => api.get<MemoryVersion>(`/api/projects/${enc(projectId)}/memory`);
export const saveMemory = (projectId: string, content: string, note: string) =>
  api.put<MemoryVersion>(`/api/projects/${enc(projectId)}/memory`, { content, note });
export const listMemoryVersions = (projectId: string) =>
  api.get<MemoryVersion[]>(`/api/projects/${enc(projectId)}/memory/versions`);
export const revertMemory = (projectId: string, versionId: number) =>
  api.post<MemoryVersion>(`/api/projects/${enc(projectId)}/memory/revert`, { version_id: versionId });

export const listSkills = (projectId?: string) => api.get<Skill[]>('/api/skills' + query({ project_id: projectId }));
export const createSkill = (projectId: string, name: string, content: string) =>
  api.post<Skill>(`/api/projects/${enc(projectId)}/skills`, { name, content });
export const updateSkill = (id: string, name: string, content: string) =>
  api.put<Skill>(`/api/skills/${enc(id)}`, { name, content });
export const deleteSkill = (id: string) => api.del<void>(`/api/skills/${enc(id)}`);

export const listSessions = (projectId?: string) =>
  api.get<Session[]>('/api/sessions' + query({ project_id: projectId }));
export const getSession = (id: string) => api.get<Session>(`/api/sessions/${enc(id)}`);
export const listActiveSessions = () => api.get<Session[]>('/api/sessions/active');
// Optional launch choices: the model ("" = the CLI's default) and the title
// ("" = the first line the user types).
export interface LaunchExtras {
  model?: string;
  title?: string;
}
export const launchProjectSession = (projectId: string, adapter: string, skill: string, extras: LaunchExtras = {}) =>
  api.post<Session>(`/api/projects/${enc(projectId)}/sessions`, { adapter, skill, ...extras });
export const launchFreeSession = (adapter: string, skill: string, dirs: string[], extras: LaunchExtras = {}) =>
  api.post<Session>('/api/sessions', { adapter, skill, dirs, ...extras });
export const renameSession = (id: string, title: string) => api.patch<Session>(`/api/sessions/${enc(id)}`, { title });
// Only an ended session can be deleted (409 while it runs); its transcript and output go with it.
export const deleteSession = (id: string) => api.del<void>(`/api/sessions/${enc(id)}`);
// The last 64 KiB of an ended session's terminal output, escape sequences
// included; null when none was kept.
export async function sessionOutput(id: string, signal?: AbortSignal): Promise<string | null> {
  const res = await fetch(`/api/sessions/${enc(id)}/output`, { signal });
  if (res.status === 404) return null;
  if (!res.ok) throw new ApiError(`Erro ${res.status}`, res.status);
  return res.text();
}
export const killSession = (id: string) => api.post<void>(`/api/sessions/${enc(id)}/kill`);
export const classifySession = (id: string, projectId: string) =>
  api.post<{ ok: boolean }>(`/api/sessions/${enc(id)}/classify`, { project_id: projectId });
export const promoteSession = (id: string, name: string, description: string) =>
  api.post<Project>(`/api/sessions/${enc(id)}/promote`, { name, description });
// Writes the handoff summary (stored on the session) without starting anything.
export const handoffSummary = (id: string, signal?: AbortSignal) =>
  api.post<HandoffSummary>(`/api/sessions/${enc(id)}/handoff/summary`, {}, signal);
// Starts the continued session; a given summary (edited by the user) is used
// as it stands, none means one is written first.
export const handoffSession = (id: string, summary?: string, signal?: AbortSignal) =>
  api.post<HandoffResult>(`/api/sessions/${enc(id)}/handoff`, summary === undefined ? {} : { summary }, signal);
export const terminalUrl = (id: string) => wsUrl(`/api/sessions/${enc(id)}/term`);

// Every session, launched and imported, newest first by the CLI's own dates.
export const listHistory = (q: HistoryQuery = {}) =>
  api.get<HistoryPage>(
    '/api/history' +
      query({
        adapter: q.adapter,
        project_id: q.project_id,
        mode: q.mode,
        q: q.q,
        limit: q.limit === undefined ? undefined : String(q.limit),
        offset: q.offset ? String(q.offset) : undefined,
      }),
  );
// A page of a session's transcript: from `offset`, or the page that holds event `seq`.
export const getTranscript = (id: string, page: { offset?: number; seq?: number; limit?: number }) =>
  api.get<TranscriptPage>(
    `/api/sessions/${enc(id)}/transcript` +
      query({
        offset: page.seq === undefined ? String(page.offset ?? 0) : undefined,
        seq: page.seq === undefined ? undefined : String(page.seq),
        limit: page.limit === undefined ? undefined : String(page.limit),
      }),
  );
export const getLearning = () => api.get<LearningState>('/api/learning');

// How much of the transcripts the full-text index covers: it is built behind
// the import, and search finds only what it holds.
export interface SearchIndexState {
  indexed: number;
  pending: number;
  percent: number;
  done: boolean;
}

export const getSearchIndex = () => api.get<SearchIndexState>('/api/search/index');
// Schedules an import pass; its events tell how it went.
export const startImport = () => api.post<{ scheduled: boolean }>('/api/import');
// Runs a sweep to its end (minutes): pages follow its events instead of awaiting it.
export const startSweep = () => api.post<SweepResult>('/api/sweep');

export const listAdapters = () => api.get<Adapter[]>('/api/adapters');
export const listModels = (id: string) => api.get<{ models: string[] }>(`/api/adapters/${enc(id)}/models`);

// The settings catalogue in display order, each with its stored value or default.
export const getSettings = () => api.get<SettingSpec[]>('/api/settings/all');
// Stores the given values, all or nothing: one value out of range refuses the whole body.
export const putSettings = (values: Settings) => api.put<{ ok: boolean }>('/api/settings', values);

// Newest first; `before` pages further back.
export const listSuggestions = (q: SuggestionQuery = {}) =>
  api.get<Suggestion[]>(
    '/api/suggestions' +
      query({
        project_id: q.project_id,
        status: q.status,
        type: q.type,
        limit: q.limit === undefined ? undefined : String(q.limit),
        before: q.before === undefined ? undefined : String(q.before),
        before_id: q.before_id,
      }),
  );
// One suggestion by id, whatever its status; 404 when there is none.
export const getSuggestion = (id: string) => api.get<Suggestion>(`/api/suggestions/${enc(id)}`);
export const countSuggestions = (status: string) =>
  api.get<{ count: number }>('/api/suggestions/count' + query({ status })).then((r) => r.count);
export const acceptSuggestion = (id: string, changes: AcceptChanges = {}) =>
  api.post<Suggestion>(`/api/suggestions/${enc(id)}/accept`, changes);
export const rejectSuggestion = (id: string) => api.post<Suggestion>(`/api/suggestions/${enc(id)}/reject`);
export const deferSuggestion = (id: string) => api.post<Suggestion>(`/api/suggestions/${enc(id)}/defer`);
export const retypeSuggestion = (id: string, type: string) =>
  api.put<Suggestion>(`/api/suggestions/${enc(id)}/type`, { type });

// WebSocket URL of a path on the server that served the page.
export function wsUrl(path: string): string {
  const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${proto}//${location.host}${path}`;
}

// ---- Skills: lineage, statistics, policy, pipelines, export and import ----

export type EvolutionPolicy = 'manual' | 'auto_correction' | 'auto_total';

// One generation of a skill: the full text it had, how it came to be, and
// which generation was active before it was added (0 when unknown).
export interface SkillGeneration {
  id: string;
  skill_id: string;
  generation: number;
  evolution_type: 'learned' | 'correction' | 'variant' | 'edit' | string;
  parent_skill_ids: string[];
  diff: string;
  snapshot: string;
  change_summary: string;
  evidence: string;
  authorship: string;
  created_at: number;
  previous_generation: number;
}

export interface SkillStats {
  total_uses: number;
  success_count: number;
  error_count: number;
  edge_cases: number;
  avg_duration_ms: number;
  // 0..1
  success_rate: number;
  trend: 'improving' | 'degrading' | 'stable' | string;
  consec_fail: number;
}

// One use of a skill by a session; `outcome` is "" while the use is open.
export interface SkillUsage {
  id: number | string;
  generation: number;
  outcome: 'success' | 'error' | 'abandon' | '';
  started_at: number;
  ended_at: number | null;
  duration_ms: number;
}

export interface PipelineStep {
  skill_id: string;
  note: string;
  inputs: string;
  credentials: string;
}

// The transcript janitor: the effective number of days, whether it never
// prunes, the stored setting, and how its last run went.
export interface RetentionInfo {
  days: number;
  never: boolean;
  setting: string;
  last_run: null | { at: number; pruned: number; error: string };
}

export const getSkill = (id: string) => api.get<Skill>(`/api/skills/${enc(id)}`);
// Oldest first.
export const listSkillGenerations = (id: string) => api.get<SkillGeneration[]>(`/api/skills/${enc(id)}/generations`);
// Generations of other skills that name this one among their parents.
export const listSkillBranches = (id: string) => api.get<SkillGeneration[]>(`/api/skills/${enc(id)}/branches`);
// Activates an older generation (revert) or a newer one (promote).
export const revertSkill = (id: string, generation: number) =>
  api.post<Skill>(`/api/skills/${enc(id)}/revert`, { generation });
export const promoteSkill = (id: string, generation: number) =>
  api.post<Skill>(`/api/skills/${enc(id)}/promote`, { generation });
export const getSkillStats = (id: string) => api.get<SkillStats>(`/api/skills/${enc(id)}/stats`);
export const listSkillStats = (projectId: string) =>
  api.get<Record<string, SkillStats>>('/api/skills/stats' + query({ project_id: projectId }));
// Newest first.
export const listSkillUsage = (id: string, limit = 200) =>
  api.get<SkillUsage[]>(`/api/skills/${enc(id)}/usage` + query({ limit: String(limit) }));
export const setSkillPolicy = (id: string, policy: EvolutionPolicy) =>
  api.put<Skill>(`/api/skills/${enc(id)}/policy`, { policy });
export const setProjectSkillsPolicy = (projectId: string, policy: EvolutionPolicy) =>
  api.put<{ policy: string }>(`/api/projects/${enc(projectId)}/skills/policy`, { policy });

export const listPipelines = (projectId: string) => api.get<Skill[]>(`/api/projects/${enc(projectId)}/pipelines`);
export const createPipeline = (projectId: string, name: string, steps: PipelineStep[]) =>
  api.post<Skill>(`/api/projects/${enc(projectId)}/pipelines`, { name, steps });
export const updatePipeline = (skillId: string, name: string, steps: PipelineStep[]) =>
  api.put<Skill>(`/api/pipelines/${enc(skillId)}`, { name, steps });

// The SKILL.md download (a plain link: the install token travels as a cookie).
export const skillExportUrl = (id: string) => `/api/skills/${enc(id)}/export`;
// Writes <dir>/<slug>/SKILL.md and its sidecar on the server's machine; `dir`
// is absolute and lies in one of the project's folders or in ~/.kelvra/exports.
export const exportSkillToDir = (id: string, dir: string) => api.post<{ dir: string }>(skillExportUrl(id), { dir });
export const importSkill = (projectId: string, content: string) =>
  api.post<Skill>(`/api/projects/${enc(projectId)}/skills/import`, { content });

// Undoes a suggestion that was applied automatically.
export const revertSuggestion = (id: string) => api.post<Skill>(`/api/suggestions/${enc(id)}/revert`);

export const getRetention = () => api.get<RetentionInfo>('/api/retention');
