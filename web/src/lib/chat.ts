// The history chat: its records and calls, and the pure parts of its page —
// reading the JSON texts a message keeps (sources, suggestion ids), the
// scope's one-line summary, the order of the threads and the waiting text.
import { api } from '../api';
import { adapterName, formatElapsed } from './format';
import { windowText } from './retro';

export interface ChatScope {
  project_id: string;
  cluster?: string;
  window_days: number;
  clis: string[];
}

export interface ChatThread {
  id: string;
  scope: string; // JSON text, as stored
  provider: string;
  model: string;
  title: string;
  created_at: number;
  updated_at: number;
  scope_object: ChatScope;
  // When the answer being produced right now began; null when none runs.
  running_since: number | null;
}

export type ChatStatus = 'ok' | 'stopped' | 'failed';

export interface ChatMessage {
  thread_id: string;
  seq: number;
  role: 'user' | 'assistant';
  content: string;
  sources: string; // JSON text: ChatSource[]
  created_at: number;
  status: ChatStatus | string;
  suggestions: string; // JSON text: suggestion ids
}

export interface ChatSource {
  session_id: string;
  project_id: string;
  adapter: string;
  title: string;
  score: number;
}

export interface ThreadWithMessages {
  thread: ChatThread;
  messages: ChatMessage[];
}

export interface NewThread {
  scope: { project_id: string; window_days: number; clis: string[] };
  provider: string;
  model: string;
  title: string;
}

const enc = encodeURIComponent;
const threadPath = (id: string) => `/api/chat/threads/${enc(id)}`;

export const listThreads = () => api.get<ChatThread[] | null>('/api/chat/threads').then((l) => l ?? []);
export const getThread = (id: string) => api.get<ThreadWithMessages>(threadPath(id));
export const createThread = (body: NewThread) => api.post<ChatThread>('/api/chat/threads', body);
// Answers when the model is done; aborting the request stops the answer.
export const sendMessage = (id: string, text: string, signal?: AbortSignal) =>
  api.post<{ status: string }>(`${threadPath(id)}/messages`, { text }, signal);
export const stopThread = (id: string) => api.post<{ stopped: boolean }>(`${threadPath(id)}/stop`);

// The page of one thread.
export const threadHref = (id: string) => `/chat/${enc(id)}`;
export const NEW_THREAD_HREF = '/chat/novo';

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

function parseArray(text: string | null | undefined): unknown[] {
  if (!text) return [];
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

// The sessions an answer read, from the message's JSON text; entries without
// a session id are dropped, other members default.
export function parseSources(text: string | null | undefined): ChatSource[] {
  return parseArray(text)
    .filter(isObject)
    .filter((s) => typeof s.session_id === 'string' && s.session_id !== '')
    .map((s) => ({
      session_id: s.session_id as string,
      project_id: typeof s.project_id === 'string' ? s.project_id : '',
      adapter: typeof s.adapter === 'string' ? s.adapter : '',
      title: typeof s.title === 'string' ? s.title : '',
      score: typeof s.score === 'number' && Number.isFinite(s.score) ? s.score : 0,
    }));
}

// The suggestion ids an answer created, from the message's JSON text.
export function parseSuggestionIds(text: string | null | undefined): string[] {
  return parseArray(text).filter((x): x is string => typeof x === 'string' && x !== '');
}

// "Projeto Loja · Claude Code, Codex · últimos 30 dias". A project that is
// not in `projectNames` (deleted, or the names not loaded yet) shows as such.
export function scopeSummary(scope: Partial<ChatScope> | null | undefined, projectNames: Record<string, string> = {}): string {
  const pid = scope?.project_id ?? '';
  const project = pid ? `projeto ${projectNames[pid] ?? 'desconhecido'}` : 'todos os projetos';
  const clis = scope?.clis?.length ? scope.clis.map(adapterName).join(', ') : 'todas as CLIs';
  const days = typeof scope?.window_days === 'number' ? scope.window_days : 0;
  const text = `${project} · ${clis} · ${windowText(days)}`;
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// Most recently updated first; equal times keep the newer thread first.
export function sortThreads(list: ChatThread[]): ChatThread[] {
  return [...list].sort((a, b) => b.updated_at - a.updated_at || b.created_at - a.created_at);
}

export const threadTitle = (t: Pick<ChatThread, 'title'>) => t.title.trim() || 'Conversa sem título';

// The waiting line while the model answers, with the time spent.
export const thinkingText = (elapsedMs: number) => `pensando… ${formatElapsed(elapsedMs)}`;

// A source's line under its title: the CLI and how well it matched.
export const sourceDetail = (s: Pick<ChatSource, 'adapter' | 'score'>) =>
  `${s.adapter ? adapterName(s.adapter) : 'CLI desconhecida'} · relevância ${s.score}`;

// The text a composer sends: nothing for blank input.
export const messageToSend = (text: string) => (text.trim() ? text.trim() : undefined);

// The periods offered for a new thread, in days (0 = the whole history).
export const PERIODS = [0, 7, 30, 90, 365] as const;
