import { describe, expect, it } from 'vitest';
import type { Suggestion } from '../api';
import {
  budgetText,
  bulkText,
  canCancel,
  canCluster,
  canPause,
  canResume,
  canStart,
  estimateCalls,
  estimateText,
  filterFolders,
  foldersOf,
  listOf,
  parseScope,
  pauseReasonText,
  reachableSteps,
  reportFromEvent,
  reviewGroups,
  sessionsText,
  foldersText,
  shownStep,
  stepOfStatus,
  withProgress,
  type InventoryReport,
} from './retro';

// Every status the service writes, with the step it opens at, the steps it
// may show, and the controls the execution offers.
const STATUSES: [string, string, string[], string[]][] = [
  ['inventoried', 'agrupamento', ['agrupamento'], []],
  ['scoped', 'agrupamento', ['agrupamento'], ['start', 'cluster']],
  ['clustering', 'agrupamento', ['agrupamento'], ['cluster']],
  ['clustered', 'agrupamento', ['agrupamento', 'execucao'], ['start', 'cluster']],
  ['running', 'execucao', ['agrupamento', 'execucao'], ['pause', 'cancel']],
  ['paused', 'execucao', ['agrupamento', 'execucao'], ['resume', 'cancel']],
  ['canceled', 'execucao', ['agrupamento', 'execucao'], ['resume']],
  ['done', 'revisao', ['agrupamento', 'execucao', 'revisao'], []],
];

describe('the steps of a run', () => {
  it('follow its status, and offer only the controls that status allows', () => {
    for (const [status, step, reachable, controls] of STATUSES) {
      expect(stepOfStatus(status), status).toBe(step);
      expect(reachableSteps(status), status).toEqual(reachable);
      const offered = [
        canStart(status) && 'start',
        canCluster(status) && 'cluster',
        canPause(status) && 'pause',
        canResume(status) && 'resume',
        canCancel(status) && 'cancel',
      ].filter(Boolean);
      expect(offered.sort(), status).toEqual([...controls].sort());
    }
  });

  it('show the step in the address only when the status reaches it', () => {
    const cases: [string | undefined, string, string][] = [
      [undefined, 'running', 'execucao'],
      ['agrupamento', 'running', 'agrupamento'],
      ['revisao', 'clustered', 'agrupamento'],
      ['execucao', 'clustered', 'execucao'],
      ['execucao', 'scoped', 'agrupamento'],
      ['qualquer', 'done', 'revisao'],
      ['execucao', 'done', 'execucao'],
    ];
    for (const [asked, status, want] of cases) expect(shownStep(asked, status), `${asked} / ${status}`).toBe(want);
  });
});

describe('estimateCalls', () => {
  it('counts batches of five, the clustering prompts and a synthesis per project at most', () => {
    const cases: [number, number, number, { batches: number; clustering: number; synthesis: number; total: number }][] = [
      [0, 0, 96, { batches: 0, clustering: 0, synthesis: 0, total: 0 }],
      [1, 1, 96, { batches: 1, clustering: 1, synthesis: 1, total: 3 }],
      [5, 3, 96, { batches: 1, clustering: 1, synthesis: 1, total: 3 }],
      [6, 3, 96, { batches: 2, clustering: 1, synthesis: 2, total: 5 }],
      [12, 2, 96, { batches: 3, clustering: 1, synthesis: 2, total: 6 }],
      // A small prompt budget cuts many folders into several clustering prompts.
      [100, 400, 8, { batches: 20, clustering: 18, synthesis: 20, total: 58 }],
      // Sessions all analysed: the folders still are clustered, nothing is synthesised.
      [0, 4, 96, { batches: 0, clustering: 1, synthesis: 0, total: 1 }],
    ];
    for (const [sessions, folders, kib, want] of cases)
      expect(estimateCalls(sessions, folders, kib), `${sessions}/${folders}/${kib}`).toEqual({ sessions, ...want });
  });

  it('is told in words with the counts of each kind', () => {
    expect(estimateText(estimateCalls(0, 3, 96))).toBe('Nenhuma sessão a analisar: nenhuma chamada ao modelo.');
    const text = estimateText(estimateCalls(6, 3, 96));
    expect(text).toContain('Cerca de 5 chamadas');
    expect(text).toContain('2 lotes de até 5 sessões (6 sessões ainda não analisadas)');
    expect(text).toContain('até 2 de síntese');
    expect(estimateText(estimateCalls(1, 1, 96))).toContain('1 lote de até 5 sessões (1 sessão ainda não analisada)');
  });
});

describe('the inventory', () => {
  const report: InventoryReport = {
    per_cli: { 'claude-code': { sessions: 3, already_known: 1, oldest_ms: 1, newest_ms: 2 } },
    folders: [
      { dir: '/home/dev/b', sessions: 1, cli: 'claude-code' },
      { dir: '/home/dev/a', sessions: 2, cli: 'codex' },
      { dir: '/home/dev/b', sessions: 2, cli: 'codex' },
      { dir: '/home/dev/Memória', sessions: 1, cli: 'codex' },
    ],
    estimated_invocations: 2,
  };

  it('sums the folders of the chosen CLIs, most sessions first', () => {
    expect(foldersOf(report)).toEqual([
      { dir: '/home/dev/b', sessions: 3 },
      { dir: '/home/dev/a', sessions: 2 },
      { dir: '/home/dev/Memória', sessions: 1 },
    ]);
    expect(foldersOf(report, ['claude-code'])).toEqual([{ dir: '/home/dev/b', sessions: 1 }]);
    expect(foldersOf({ ...report, folders: null as never })).toEqual([]);
    expect(filterFolders(foldersOf(report), 'memoria').map((f) => f.dir)).toEqual(['/home/dev/Memória']);
  });

  it('reads the report or the error of the done event, and keeps the latest progress per CLI', () => {
    expect(reportFromEvent({ error: 'falhou' })).toEqual({ error: 'falhou' });
    expect(reportFromEvent({ per_cli: report.per_cli, folders: null, estimated_invocations: 4 })).toEqual({
      report: { per_cli: report.per_cli, folders: [], estimated_invocations: 4 },
    });
    let p = withProgress({}, { cli: 'codex', done: 1, total: 4 });
    p = withProgress(p, { cli: 'pi', done: 0, total: 2 });
    p = withProgress(p, { cli: 'codex', done: 4, total: 4 });
    expect(p).toEqual({ codex: { done: 4, total: 4 }, pi: { done: 0, total: 2 } });
  });
});

describe('records as the server stores them', () => {
  it('decodes lists kept as JSON text', () => {
    const cases: [Parameters<typeof listOf>[0], string[]][] = [
      ['["/a","/b"]', ['/a', '/b']],
      [['/a'], ['/a']],
      ['', []],
      [null, []],
      ['não é json', []],
      ['{"a":1}', []],
      ['["/a",3]', ['/a']],
    ];
    for (const [v, want] of cases) expect(listOf(v), String(v)).toEqual(want);
  });

  it('reads the scope, keeping "not given" apart from a list', () => {
    expect(parseScope('{"clis":["codex"],"dirs":null,"window_days":30,"adapter":"pi","model":"m"}')).toEqual({
      clis: ['codex'],
      dirs: null,
      window_days: 30,
      adapter: 'pi',
      model: 'm',
    });
    expect(parseScope('{}')).toEqual({ clis: null, dirs: null, window_days: 0, adapter: '', model: '' });
    expect(parseScope('lixo')).toEqual({ clis: null, dirs: null, window_days: 0, adapter: '', model: '' });
  });

  it('tells the budget used with its limits', () => {
    const cases: [number, number, number, string][] = [
      [0, 0, 0, '0 chamadas (sem limite total) · sem limite por hora'],
      [1, 10, 0, '1 chamada de 10 · sem limite por hora'],
      [7, 10, 5, '7 chamadas de 10 · até 5 por hora'],
    ];
    for (const [llm_calls, budget_total, budget_per_hour, want] of cases)
      expect(budgetText({ llm_calls, budget_total, budget_per_hour })).toBe(want);
  });

  it('says why a run paused as the notices do', () => {
    expect(pauseReasonText('budget_total')).toBe('O orçamento total foi atingido.');
    expect(pauseReasonText('erro', 'limite de uso')).toBe('Erro: limite de uso');
    expect(pauseReasonText('')).toBe('');
  });
});

describe('the review', () => {
  const s = (id: string) => ({ id, title: id }) as Suggestion;
  it('lists the groups project by project with the ids shown', () => {
    const groups = reviewGroups([
      {
        project_id: 'p1',
        groups: [
          { type: 'add_memory', count: 2, items: [s('a'), s('b')] },
          { type: 'skill.learned', count: 1, items: [s('c')] },
        ],
      },
      { project_id: 'p2', groups: [{ type: 'add_memory', count: 1, items: null as never }] },
    ]);
    expect(groups.map((g) => [g.project_id, g.type, g.count, g.ids])).toEqual([
      ['p1', 'add_memory', 2, ['a', 'b']],
      ['p1', 'skill.learned', 1, ['c']],
      ['p2', 'add_memory', 1, []],
    ]);
    expect(new Set(groups.map((g) => g.key)).size).toBe(3);
  });

  it('counts sessions and folders in the singular and the plural', () => {
    expect([0, 1, 2].map(sessionsText)).toEqual(['0 sessões', '1 sessão', '2 sessões']);
    expect([0, 1, 2].map(foldersText)).toEqual(['0 pastas', '1 pasta', '2 pastas']);
  });

  it('tells the outcome of a bulk decision', () => {
    expect(bulkText('accepted', { resolved: 3, skipped: 0, errors: [] })).toBe('3 aceitas.');
    expect(bulkText('accepted', { resolved: 1, skipped: 1, errors: [] })).toBe('1 aceita, 1 já resolvida antes.');
    expect(bulkText('rejected', { resolved: 1, skipped: 2, errors: [{ id: 'x', error: 'e' }] })).toBe(
      '1 rejeitada, 2 já resolvidas antes, 1 com erro.',
    );
  });
});
