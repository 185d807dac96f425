// Display texts for times, token counts, statuses and adapter names.

const dateTime = new Intl.DateTimeFormat('pt-BR', { dateStyle: 'short', timeStyle: 'short' });
const intFmt = new Intl.NumberFormat('pt-BR');

export function formatDateTime(ms: number | null | undefined): string {
  if (!ms) return '—';
  return dateTime.format(new Date(ms));
}

// "agora", "há 5 min", "há 3 h", "há 2 dias", then the date.
export function formatRelative(ms: number | null | undefined, now: number = Date.now()): string {
  if (!ms) return '—';
  const s = Math.round((now - ms) / 1000);
  if (s < 45) return 'agora';
  const m = Math.round(s / 60);
  if (m < 60) return `há ${m} min`;
  const h = Math.round(m / 60);
  if (h < 24) return `há ${h} h`;
  const d = Math.round(h / 24);
  if (d < 7) return d === 1 ? 'há 1 dia' : `há ${d} dias`;
  return formatDateTime(ms);
}

// "12 mil", "1,2 mi", or the plain number below a thousand.
export function formatTokens(n: number): string {
  if (n < 1000) return intFmt.format(n);
  if (n < 1_000_000) return `${intFmt.format(Math.round(n / 1000))} mil`;
  return `${new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 1 }).format(n / 1_000_000)} mi`;
}

// Share of the context window in use, 0-100 rounded down, or undefined when
// the session was never measured.
export function contextPercent(used: number, limit: number): number | undefined {
  if (!limit || limit <= 0) return undefined;
  return Math.max(0, Math.min(100, Math.floor((used * 100) / limit)));
}

// How full a context window looks: "high" from the handoff threshold on,
// "mid" from three quarters of it; never "high" while the threshold is unknown.
export function contextLevel(pct: number, threshold: number | undefined): 'low' | 'mid' | 'high' {
  if (threshold === undefined) return 'low';
  if (pct >= threshold) return 'high';
  return pct >= (threshold * 3) / 4 ? 'mid' : 'low';
}

export const ADAPTER_NAMES: Record<string, string> = {
  'claude-code': 'Claude Code',
  codex: 'Codex',
  gemini: 'Gemini CLI',
  opencode: 'opencode',
  pidev: 'pi',
};

export const adapterName = (id: string) => ADAPTER_NAMES[id] ?? id;

export const STATUS_NAMES: Record<string, string> = {
  active: 'Em execução',
  ended: 'Encerrada',
  // Not a stored status: an ended session whose launch failed (see sessionView.ts).
  failed: 'Falhou',
  archived: 'Arquivada',
  observed: 'Importada',
};

export const statusName = (s: string) => STATUS_NAMES[s] ?? s;

export const POLICY_NAMES: Record<string, string> = {
  manual: 'Manual',
  auto_correction: 'Correções automáticas',
  auto_total: 'Evolução automática',
};

export const policyName = (p: string) => POLICY_NAMES[p] ?? p;

export const shortId = (id: string) => id.slice(0, 8);

// Time since an operation started, as a clock: "0:07", "2:05", "1:02:03".
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const sec = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}
