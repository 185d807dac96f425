import { describe, expect, it } from 'vitest';
import type { LearningState } from '../api';
import { EV } from '../eventCatalog';
import { applyLearningEvent, batchText, importRows, sweepRows, type LearningEvent } from './learning';

const idle: LearningState = {
  import: { running: false, last: null },
  pending: 3,
  sweep: { running: false, done: 0, total: 0, started_at: null, last: null },
};

const event = (type: LearningEvent['type'], payload: Record<string, unknown> = {}) => ({ type, payload }) as LearningEvent;

describe('applyLearningEvent', () => {
  it('follows an import pass and a sweep, and says when to read the state again', () => {
    const cases: [string, LearningEvent, (s: LearningState) => unknown, unknown, boolean][] = [
      ['import starts', event(EV.importStarted), (s) => s.import.running, true, false],
      ['sweep starts', event(EV.sweepStarted, { sessions: 4 }), (s) => [s.sweep.running, s.sweep.done, s.sweep.total], [true, 0, 0], true],
      ['sweep progress', event(EV.sweepProgress, { done: 1, total: 3 }), (s) => [s.sweep.running, s.sweep.done, s.sweep.total], [true, 1, 3], false],
      ['progress without numbers', event(EV.sweepProgress, { done: '1' }), (s) => s.sweep, idle.sweep, false],
      ['new session', event(EV.sessionImported, { id: 'x', adapter: 'codex' }), (s) => s, idle, true],
      ['new suggestion', event(EV.suggestionCreated, { type: 'add_memory', title: 't' }), (s) => s, idle, true],
    ];
    for (const [name, e, pick, want, reload] of cases) {
      const r = applyLearningEvent(idle, e);
      expect(pick(r.state), name).toEqual(want);
      expect(r.reload, name).toBe(reload);
    }
  });

  it('stops the running indicators when the pass or the sweep ends', () => {
    const busy: LearningState = { ...idle, import: { ...idle.import, running: true }, sweep: { ...idle.sweep, running: true, done: 2, total: 2 } };
    const imp = applyLearningEvent(busy, event(EV.importFinished, { imported: 1, updated: 0, by_adapter: {} }));
    expect([imp.state.import.running, imp.state.sweep.running, imp.reload]).toEqual([false, true, true]);
    const sw = applyLearningEvent(busy, event(EV.sweepFinished, { error: 'falhou' }));
    expect([sw.state.sweep.running, sw.state.import.running, sw.reload]).toEqual([false, true, true]);
  });
});

describe('learning texts', () => {
  it('names the batch being read', () => {
    const cases: [number, number, string][] = [
      [0, 0, ''],
      [0, 3, 'lote 1 de 3'],
      [2, 3, 'lote 3 de 3'],
      [3, 3, 'lote 3 de 3'],
    ];
    for (const [done, total, text] of cases) expect(batchText(done, total)).toBe(text);
  });

  it('lists the counts of a sweep in order, the automatic ones only when there are any', () => {
    const r = { sessions: 5, created: 2, duplicates: 1, dropped: 1, screened_out: 3, proactive: 0, auto_applied: 0 };
    expect(sweepRows(r).map((x) => [x.label, x.value])).toEqual([
      ['Sessões analisadas', 5],
      ['Criadas', 2],
      ['Duplicadas', 1],
      ['Descartadas', 1],
      ['Filtradas', 3],
    ]);
    expect(sweepRows({ ...r, auto_applied: 2 }).at(-1)).toMatchObject({ label: 'Aplicadas automaticamente', value: 2 });
  });

  it('gives one row per CLI by name, with its error', () => {
    const rows = importRows({
      opencode: { imported: 0, updated: 0, error: 'banco bloqueado' },
      'claude-code': { imported: 3, updated: 1 },
      codex: { imported: 1, updated: 0, error: '' },
    });
    expect(rows.map((r) => [r.name, r.imported, r.updated, r.error])).toEqual([
      ['Claude Code', 3, 1, ''],
      ['Codex', 1, 0, ''],
      ['opencode', 0, 0, 'banco bloqueado'],
    ]);
    expect(importRows(null)).toEqual([]);
  });
});
