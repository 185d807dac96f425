// The learning page's state between two reads of /api/learning: the import
// and sweep events move it (also when another tab started the work), and the
// texts and counts it shows.
import type { ImportCounts, LearningState, SweepResult } from '../api';
import { EV, type KEvent } from '../eventCatalog';
import { adapterName } from './format';

// Events that change what the page shows.
export const LEARNING_EVENTS = [
  EV.importStarted,
  EV.importFinished,
  EV.sweepStarted,
  EV.sweepProgress,
  EV.sweepFinished,
  EV.sessionImported,
  EV.suggestionCreated,
] as const;

export type LearningEvent = KEvent<(typeof LEARNING_EVENTS)[number]>;

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

// The state after an event, and whether it must be read again from the server
// (a finished pass or sweep brings counts and errors the event may not carry).
export function applyLearningEvent(s: LearningState, e: LearningEvent): { state: LearningState; reload: boolean } {
  switch (e.type) {
    case EV.importStarted:
      return { state: { ...s, import: { ...s.import, running: true } }, reload: false };
    case EV.importFinished:
      return { state: { ...s, import: { ...s.import, running: false } }, reload: true };
    case EV.sweepStarted:
      return { state: { ...s, sweep: { ...s.sweep, running: true, done: 0, total: 0 } }, reload: true };
    case EV.sweepProgress: {
      const done = num(e.payload.done);
      const total = num(e.payload.total);
      if (done === undefined || total === undefined) return { state: s, reload: false };
      return { state: { ...s, sweep: { ...s.sweep, running: true, done, total } }, reload: false };
    }
    case EV.sweepFinished:
      return { state: { ...s, sweep: { ...s.sweep, running: false } }, reload: true };
    default:
      // New sessions change the pending count; a new suggestion may be the sweep's.
      return { state: s, reload: true };
  }
}

// "lote 2 de 5": the batch being read while a sweep runs ("" before the
// first count arrives).
export function batchText(done: number, total: number): string {
  if (total <= 0) return '';
  return `lote ${Math.min(done + 1, total)} de ${total}`;
}

// The counts of a sweep in display order.
export function sweepRows(r: SweepResult): { key: keyof SweepResult; label: string; value: number }[] {
  const rows: [keyof SweepResult, string][] = [
    ['sessions', 'Sessões analisadas'],
    ['created', 'Criadas'],
    ['duplicates', 'Duplicadas'],
    ['dropped', 'Descartadas'],
    ['screened_out', 'Filtradas'],
  ];
  const out = rows.map(([key, label]) => ({ key, label, value: r[key] ?? 0 }));
  if (r.auto_applied) out.push({ key: 'auto_applied', label: 'Aplicadas automaticamente', value: r.auto_applied });
  return out;
}

export interface ImportRow extends ImportCounts {
  adapter: string;
  name: string;
}

// One row per CLI of an import pass, by name.
export function importRows(byAdapter: Record<string, ImportCounts> | null | undefined): ImportRow[] {
  return Object.entries(byAdapter ?? {})
    .map(([adapter, c]) => ({
      adapter,
      name: adapterName(adapter),
      imported: c?.imported ?? 0,
      updated: c?.updated ?? 0,
      error: c?.error ?? '',
    }))
    .sort((a, b) => a.name.localeCompare(b.name, 'pt-BR'));
}

export const SWEEP_RUNNING = 'varredura em andamento';
