// Keeps lists of sessions current from the event stream.
import type { Session } from '../api';
import { EV, type KEvent } from '../eventCatalog';

// Applies a session.context event to a list; returns the same list when no
// session in it matches.
export function applyContext(list: Session[], e: KEvent<typeof EV.sessionContext>): Session[] {
  const id = e.payload.session_id;
  const used = e.payload.used;
  const limit = e.payload.limit;
  if (typeof id !== 'string' || typeof used !== 'number' || typeof limit !== 'number') return list;
  if (!list.some((s) => s.id === id)) return list;
  return list.map((s) => (s.id === id ? { ...s, context_used: used, context_limit: limit } : s));
}

// Events after which a session list must be read again.
export const SESSION_LIST_EVENTS = [
  EV.sessionStarted,
  EV.sessionEnded,
  EV.sessionClassified,
  EV.sessionImported,
  EV.sessionHandoff,
  EV.sessionUpdated,
  EV.sessionDeleted,
  // Imported sessions joined or left projects by their folders.
  EV.sessionsAttached,
  // Its sessions stay, without the project.
  EV.projectDeleted,
] as const;
