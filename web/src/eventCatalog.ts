// Every event type of /api/events and the payload members each one carries,
// as the server's bus publishes them. Code compares event types only through
// these constants, so a renamed event fails to compile instead of going quiet.
import type { ImportCounts, SearchIndexState, Suggestion } from './api';

export const EV = {
  sessionStarted: 'session.started',
  sessionEnded: 'session.ended',
  sessionClassified: 'session.classified',
  sessionImported: 'session.imported',
  sessionContext: 'session.context',
  sessionContextHigh: 'session.context_high',
  sessionHandoff: 'session.handoff',
  sessionUpdated: 'session.updated',
  sessionDeleted: 'session.deleted',
  sessionsAttached: 'sessions.attached',
  projectCreated: 'project.created',
  projectUpdated: 'project.updated',
  projectDeleted: 'project.deleted',

  memorySaved: 'memory.saved',
  skillSaved: 'skill.saved',
  skillDeleted: 'skill.deleted',

  suggestionCreated: 'suggestion.created',
  suggestionResolved: 'suggestion.resolved',

  skillGenerationCreated: 'skill.generation.created',
  skillAutoApplied: 'skill.auto_applied',
  skillAutoSuspended: 'skill.auto_suspended',
  skillHealthDegraded: 'skill.health.degraded',
  skillReverted: 'skill.reverted',

  sweepStarted: 'sweep.started',
  sweepProgress: 'sweep.progress',
  sweepFinished: 'sweep.finished',

  importStarted: 'import.started',
  importFinished: 'import.finished',
  searchIndex: 'search.index',

  retroInventoryProgress: 'retro.inventory.progress',
  retroInventoryDone: 'retro.inventory.done',
  retroRunStarted: 'retro.run.started',
  retroRunProgress: 'retro.run.progress',
  retroRunPaused: 'retro.run.paused',
  retroRunFinished: 'retro.run.finished',
  retroClusterProposed: 'retro.cluster.proposed',
  retroSynthesizeProposed: 'retro.synthesize.proposed',
  retroSynthesizeError: 'retro.synthesize.error',

  chatMessage: 'chat.message',
  chatStarted: 'chat.started',

  secretSaved: 'secret.saved',
  secretDeleted: 'secret.deleted',
  secretAudited: 'secret.audited',
  secretApprovalRequested: 'secret.approval_requested',
  secretApprovalResolved: 'secret.approval_resolved',

  settingsUpdated: 'settings.updated',
} as const;

export type EventType = (typeof EV)[keyof typeof EV];

// Payload of each event type. Members that only some publishers send are optional.
export interface EventPayloads {
  'session.started': { id: string; project_id: string };
  'session.ended': { id: string };
  'session.classified': { id: string; project_id: string };
  'session.imported': { id: string; adapter: string };
  'session.context': { session_id: string; used: number; limit: number };
  'session.context_high': { session_id: string };
  'session.handoff': { old_id: string; new_id: string };
  // The session's title (or another shown field) changed.
  'session.updated': { id: string };
  'session.deleted': { id: string };
  // Imported sessions changed project by their folder: a project or one of
  // its directories came or went, or a retrospective group was approved.
  // `count` is how many moved; 0 when not counted.
  'sessions.attached': { count: number };
  // A project was created, or its name, description or folders changed.
  'project.created': { project_id: string };
  'project.updated': { project_id: string };
  'project.deleted': { project_id: string };

  'memory.saved': { project_id: string; version_id: number };
  'skill.saved': { project_id: string; skill_id: string };
  'skill.deleted': { project_id: string; skill_id: string };

  // A whole suggestion record, or only its type and title (plus origin from the chat).
  'suggestion.created': Partial<Suggestion> & { type: string; title: string; origin?: string };
  'suggestion.resolved': Suggestion;

  'skill.generation.created': { skill_id: string; generation: number; evolution_type: string };
  'skill.auto_applied': { skill_id: string; suggestion_id: string };
  'skill.auto_suspended': { skill_id: string; reason: string };
  'skill.health.degraded': { skill_id: string; diagnosis: string };
  'skill.reverted': { skill_id: string; generation: number };

  'sweep.started': { sessions: number };
  // After each batch of a sweep: batches done of the total.
  'sweep.progress': { done: number; total: number };
  // A finished batch has the counts; a failed model run only `error`.
  'sweep.finished': {
    created?: number;
    duplicates?: number;
    dropped?: number;
    sessions?: number;
    proactive?: number;
    auto_applied?: number;
    screened_out?: number;
    error?: string;
  };

  'import.started': Record<string, never>;
  // Per CLI: sessions imported new and sessions that gained events.
  'import.finished': { imported: number; updated: number; by_adapter: Record<string, ImportCounts> };
  // The transcripts' full-text index, built behind the import: after each
  // batch and when it has caught up.
  'search.index': SearchIndexState;

  'retro.inventory.progress': { cli: string; done: number; total: number; overall_done: number; overall_total: number };
  'retro.inventory.done': { per_cli?: unknown; folders?: unknown; estimated_invocations?: number; error?: string };
  'retro.run.started': { run_id: string };
  'retro.run.progress': { run_id: string; done: number; total: number; project_id?: string; batch?: number };
  // `error` is the failure's text when reason is "erro", else "".
  'retro.run.paused': {
    run_id: string;
    reason: 'budget_per_hour' | 'budget_total' | 'erro' | 'servidor reiniciado';
    error: string;
  };
  'retro.run.finished': { run_id: string };
  'retro.cluster.proposed': { run_id: string; clusters: number };
  'retro.synthesize.proposed': { run_id: string; project_id: string; created: number };
  'retro.synthesize.error': { run_id: string; project_id: string; error: string };

  'chat.message': { thread_id: string; seq: number; role: 'user' | 'assistant'; status: 'ok' | 'stopped' | 'failed'; created_suggestions: number };
  'chat.started': { thread_id: string; started_at: number };

  // A secret was created or changed (value, recipe or policy), or deleted;
  // `project_id` is "" for a global secret.
  'secret.saved': { secret_id: string; project_id: string };
  'secret.deleted': { secret_id: string; project_id: string };
  // A row was added to the audit trail.
  'secret.audited': { secret_id: string; project_id: string; action: string };
  // An agent waits for the user to allow one access: the same item as in
  // GET /api/secret-approvals ("" for no session, project or known CLI).
  'secret.approval_requested': ApprovalItem;
  // Answered in some tab, or timed out (`expired`).
  'secret.approval_resolved': { request_id: string; approved: boolean; expired: boolean };

  // Settings were stored: their keys, never their values.
  'settings.updated': { keys: string[] };
}

// A request of an agent for a secret, waiting for the user's answer.
export interface ApprovalItem {
  request_id: string;
  name: string;
  // "" when the agent has no session (or project, or known CLI).
  session: string;
  project: string;
  adapter: string;
  project_name: string;
  session_title: string;
  created_at: number;
  expires_at: number;
}

// Fails to compile when an event type lacks its payload or a payload its type.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
true satisfies Same<keyof EventPayloads, EventType>;

// Every event that changes a project's skills.
export const SKILL_EVENTS = [
  EV.skillSaved,
  EV.skillDeleted,
  EV.skillGenerationCreated,
  EV.skillAutoApplied,
  EV.skillAutoSuspended,
  EV.skillHealthDegraded,
  EV.skillReverted,
] as const;

// An event as it arrives: the payload's member names are known, their values
// are not trusted and are checked where they are read.
export type Wire<P> = { [K in keyof P]?: unknown };

export type KEvent<T extends EventType = EventType> = T extends EventType
  ? { type: T; payload: Wire<EventPayloads[T]> }
  : never;
