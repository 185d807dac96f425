// The secrets vault as the browser sees it: the records and routes of
// /api/secrets, /api/vault and the audit trail, the texts the pages show for
// them, and the list of pending approval requests that every tab keeps in step
// with the event stream.
import { api } from '../api';
import { EV, type ApprovalItem } from '../eventCatalog';
import { formatElapsed, formatRelative } from './format';

// The item of `secret.approval_requested`, kept with the events.
export type { ApprovalItem };

export type SecretMode = 'value' | 'recipe';
export type SecretPolicy = 'always' | 'per_session' | 'per_access';
export type AuditAction = 'requested' | 'granted' | 'denied' | 'expired';

// A secret's record; its value never leaves the server, only whether one is stored.
export interface Secret {
  id: string;
  // "" for a global secret.
  project_id: string;
  name: string;
  mode: SecretMode | string;
  recipe: string;
  policy: SecretPolicy | string;
  injectable: boolean;
  has_value: boolean;
  created_at: number;
  updated_at: number;
  last_used_at: number | null;
}

export interface VaultState {
  available: boolean;
  source: 'secret-service' | 'keychain' | 'password' | '';
  // Why the vault is closed ("" when open).
  reason: string;
}

export interface AuditRow {
  id: number;
  secret_id: string | null;
  secret_name: string;
  session_id: string | null;
  project_id: string | null;
  action: AuditAction | string;
  detail: string;
  created_at: number;
}

export interface NewSecret {
  name: string;
  mode: SecretMode;
  value?: string;
  recipe?: string;
  policy: SecretPolicy;
  injectable: boolean;
}

// ---- Routes ----

const enc = encodeURIComponent;

export const AUDIT_PAGE = 50;

export const getVault = () => api.get<VaultState>('/api/vault');
// The global secrets ("" project) or one project's.
export const listSecrets = (projectId: string) =>
  api.get<Secret[]>(projectId ? `/api/projects/${enc(projectId)}/secrets` : '/api/secrets');
export const createSecret = (projectId: string, s: NewSecret) =>
  api.post<Secret>(projectId ? `/api/projects/${enc(projectId)}/secrets` : '/api/secrets', s);
export const replaceSecretValue = (id: string, value: string) => api.put<void>(`/api/secrets/${enc(id)}/value`, { value });
export const updateSecretRecipe = (id: string, recipe: string) => api.put<void>(`/api/secrets/${enc(id)}/recipe`, { recipe });
export const updateSecretPolicy = (id: string, policy: string, injectable: boolean) =>
  api.put<void>(`/api/secrets/${enc(id)}/policy`, { policy, injectable });
export const deleteSecret = (id: string) => api.del<void>(`/api/secrets/${enc(id)}`);
// The audit trail of one project, or every row for the global view; newest first.
export const listSecretAudit = (projectId: string, offset: number, limit = AUDIT_PAGE) =>
  api.get<AuditRow[]>(
    (projectId ? `/api/projects/${enc(projectId)}/secrets/audit` : '/api/secret-audit') + `?limit=${limit}&offset=${offset}`,
  );
export const listApprovals = () => api.get<ApprovalItem[]>('/api/secret-approvals');
export const answerApproval = (requestId: string, approve: boolean) =>
  api.post<{ ok: boolean }>(`/api/secret-approvals/${enc(requestId)}`, { approve });

// The page's address for a scope ("" = the global secrets).
export const secretsHref = (projectId: string) => (projectId ? `/segredos?projeto=${enc(projectId)}` : '/segredos');

// Events after which the list of secrets, or the audit trail, is read again.
export const SECRET_LIST_EVENTS = [EV.secretSaved, EV.secretDeleted] as const;
export const SECRET_AUDIT_EVENTS = [EV.secretAudited] as const;

// ---- Texts ----

export const MODE_LABELS: Record<SecretMode, string> = { value: 'Valor', recipe: 'Receita' };
export const modeLabel = (m: string) => MODE_LABELS[m as SecretMode] ?? m;

// In the order the form offers them.
export const POLICY_LABELS: Record<SecretPolicy, string> = {
  always: 'Sempre liberar',
  per_session: 'Aprovar uma vez por sessão',
  per_access: 'Aprovar a cada acesso',
};
export const DEFAULT_POLICY: SecretPolicy = 'per_access';
export const policyLabel = (p: string) => POLICY_LABELS[p as SecretPolicy] ?? p;

export const ACTION_LABELS: Record<AuditAction, string> = {
  requested: 'solicitado',
  granted: 'concedido',
  denied: 'negado',
  expired: 'expirado',
};
export const actionLabel = (a: string) => ACTION_LABELS[a as AuditAction] ?? a;

const SOURCE_LABELS: Record<string, string> = {
  'secret-service': 'Secret Service do sistema',
  keychain: 'Chaveiro do macOS',
  password: 'Senha mestra (KELVRA_MASTER_PASSWORD)',
};

// What the vault panel says: its state in a few words, and the detail below them.
export function vaultText(v: VaultState): { tone: 'ok' | 'warn'; title: string; detail: string } {
  if (v.available)
    return {
      tone: 'ok',
      title: 'Cofre desbloqueado',
      detail: `Chave mestra: ${SOURCE_LABELS[v.source] ?? (v.source || 'origem desconhecida')}.`,
    };
  return {
    tone: 'warn',
    title: 'Cofre indisponível',
    detail: v.reason.trim() || 'Nenhuma chave mestra disponível.',
  };
}

// When a secret was last handed to an agent.
export const lastUsedText = (ms: number | null | undefined, now?: number) => (ms ? formatRelative(ms, now) : 'nunca');

// "expira em 1:45" for the time left, rounded up so it reads 0:01 until the end.
export function countdownText(msLeft: number): string {
  return `expira em ${formatElapsed(Math.ceil(Math.max(0, msLeft) / 1000) * 1000)}`;
}

// The name of an agent's session in a request: its title, else its short id.
export function approvalSessionText(a: Pick<ApprovalItem, 'session' | 'session_title'>): string {
  if (!a.session) return 'sem sessão';
  return a.session_title.trim() || a.session.slice(0, 8);
}

// ---- Checks of what arrives ----

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// An approval request from the list or an event, or undefined when it names no request.
export function readApproval(raw: unknown): ApprovalItem | undefined {
  if (!raw || typeof raw !== 'object') return undefined;
  const r = raw as Record<string, unknown>;
  const id = str(r.request_id);
  if (!id) return undefined;
  return {
    request_id: id,
    name: str(r.name),
    session: str(r.session),
    project: str(r.project),
    adapter: str(r.adapter),
    project_name: str(r.project_name),
    session_title: str(r.session_title),
    created_at: num(r.created_at),
    expires_at: num(r.expires_at),
  };
}

// ---- The pending requests of one tab ----

export interface Pending extends ApprovalItem {
  // When this tab learnt of the request (its own clock).
  seen_at: number;
}

export interface ApprovalsState {
  items: Pending[];
  // Requests already answered or expired, so that a list read before their
  // end does not bring them back. Bounded: only recent ones can race.
  gone: string[];
}

export const NO_APPROVALS: ApprovalsState = { items: [], gone: [] };
const GONE_KEPT = 200;

export type ApprovalsAction =
  // The server's list, read from a request sent at `asked_at`: it replaces what
  // the tab had, except requests that arrived by event after it was sent.
  | { type: 'load'; items: ApprovalItem[]; asked_at: number; now: number }
  | { type: 'add'; item: ApprovalItem; now: number }
  | { type: 'remove'; request_id: string }
  // Drops the requests whose time ran out.
  | { type: 'expire'; now: number };

const byAge = (a: Pending, b: Pending) => a.created_at - b.created_at || a.seen_at - b.seen_at;

export function approvalsReducer(s: ApprovalsState, a: ApprovalsAction): ApprovalsState {
  switch (a.type) {
    case 'load': {
      const fresh = a.items
        .filter((i) => !s.gone.includes(i.request_id) && (!i.expires_at || i.expires_at > a.now))
        .map((i) => ({ ...i, seen_at: s.items.find((p) => p.request_id === i.request_id)?.seen_at ?? a.now }));
      const later = s.items.filter((p) => p.seen_at >= a.asked_at && !fresh.some((f) => f.request_id === p.request_id));
      return { ...s, items: [...fresh, ...later].sort(byAge) };
    }
    case 'add':
      if (s.gone.includes(a.item.request_id) || s.items.some((p) => p.request_id === a.item.request_id)) return s;
      return { ...s, items: [...s.items, { ...a.item, seen_at: a.now }].sort(byAge) };
    case 'remove':
      return {
        items: s.items.filter((p) => p.request_id !== a.request_id),
        gone: s.gone.includes(a.request_id) ? s.gone : [...s.gone, a.request_id].slice(-GONE_KEPT),
      };
    case 'expire': {
      const left = s.items.filter((p) => !p.expires_at || p.expires_at > a.now);
      if (left.length === s.items.length) return s;
      const ended = s.items.filter((p) => !left.includes(p)).map((p) => p.request_id);
      return { items: left, gone: [...s.gone, ...ended].slice(-GONE_KEPT) };
    }
  }
}

// ---- The audit trail, page by page ----

// Rows shown so far, and whether the last page came back full (more may follow).
export interface AuditList {
  rows: AuditRow[];
  more: boolean;
}

// The list after the next page: appended, without rows already shown (new
// rows pushed older ones down since the last read).
export function appendAuditPage(list: AuditList, page: AuditRow[], size = AUDIT_PAGE): AuditList {
  const seen = new Set(list.rows.map((r) => r.id));
  return { rows: [...list.rows, ...page.filter((r) => !seen.has(r.id))], more: page.length >= size };
}

// How many rows a fresh read asks for, so the user keeps every page opened.
export const auditReadSize = (shown: number) => Math.max(AUDIT_PAGE, shown);
