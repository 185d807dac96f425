// How a session is named and how its end is told, the same on every page.
import type { Session } from '../api';
import { adapterName, shortId } from './format';

// The session's title, or its CLI and short id while it has none.
export function sessionTitle(s: Pick<Session, 'title' | 'adapter' | 'id'>): string {
  return s.title.trim() || `${adapterName(s.adapter)} · ${shortId(s.id)}`;
}

// A session that failed counts as failed only once it is no longer running.
export const isFailed = (s: Pick<Session, 'failed' | 'status'>) => s.failed && s.status !== 'active';

// The status a badge shows: "failed" stands in for "ended" when the launch failed.
export const displayStatus = (s: Pick<Session, 'failed' | 'status'>) => (isFailed(s) ? 'failed' : s.status);

// Only a session that is not running can be deleted.
export const canDelete = (s: Pick<Session, 'status'>) => s.status !== 'active';

const SIGNALS: Record<number, string> = {
  1: 'SIGHUP',
  2: 'SIGINT',
  3: 'SIGQUIT',
  6: 'SIGABRT',
  9: 'SIGKILL',
  11: 'SIGSEGV',
  13: 'SIGPIPE',
  15: 'SIGTERM',
};

// How the session's program ended: "código de saída 1", "sinal 15 (SIGTERM)";
// undefined while it runs or when it was not recorded.
export function exitText(s: Pick<Session, 'exit_code' | 'exit_signal'>): string | undefined {
  if (s.exit_signal !== null && s.exit_signal !== undefined) {
    const name = SIGNALS[s.exit_signal];
    return `sinal ${s.exit_signal}${name ? ` (${name})` : ''}`;
  }
  if (s.exit_code !== null && s.exit_code !== undefined) return `código de saída ${s.exit_code}`;
  return undefined;
}

// The facts about an ended session's end, in reading order: why, when not by
// its program ("motivo: servidor reiniciado"), and how its program exited.
export function endFacts(s: Pick<Session, 'end_note' | 'exit_code' | 'exit_signal'>): string[] {
  const note = s.end_note.trim();
  return [note ? `motivo: ${note}` : '', exitText(s) ?? ''].filter(Boolean);
}
