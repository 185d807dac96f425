import { describe, expect, it } from 'vitest';
import type { SkillGeneration, SkillUsage } from '../api';
import {
  activationKind,
  authorshipLabel,
  defaultDiffPair,
  evolutionLabel,
  isPipeline,
  moveStep,
  newestFirst,
  pipelineSteps,
  retentionMeaning,
  retentionRunText,
  seriesPath,
  seriesSummary,
  successSeries,
  trendLabel,
  validatePipeline,
} from './skills';

const gen = (generation: number, extra: Partial<SkillGeneration> = {}): SkillGeneration => ({
  id: `g${generation}`,
  skill_id: 'k',
  generation,
  evolution_type: 'edit',
  parent_skill_ids: [],
  diff: '',
  snapshot: `v${generation}`,
  change_summary: '',
  evidence: '',
  authorship: 'human',
  created_at: generation * 1000,
  previous_generation: generation - 1,
  ...extra,
});

let nextId = 1;
const use = (outcome: SkillUsage['outcome'], at: number, ended: number | null = at): SkillUsage => ({
  id: nextId++,
  generation: 1,
  outcome,
  started_at: at,
  ended_at: ended,
  duration_ms: 0,
});

describe('timeline labels', () => {
  it.each([
    ['learned', 'aprendida'],
    ['correction', 'correção'],
    ['variant', 'variante'],
    ['edit', 'edição direta'],
    ['merge', 'merge'],
  ])('evolution type %s reads "%s"', (t, label) => expect(evolutionLabel(t)).toBe(label));

  it.each([
    ['human', 'você'],
    ['engine_auto', 'aplicação automática'],
    ['agente claude', 'agente claude'],
    ['  ', 'desconhecido'],
  ])('authorship %j reads "%s"', (a, label) => expect(authorshipLabel(a)).toBe(label));

  it.each([
    ['improving', 'melhorando'],
    ['degrading', 'piorando'],
    ['stable', 'estável'],
  ])('trend %s reads "%s"', (t, label) => expect(trendLabel(t)).toBe(label));

  it('orders the timeline newest first without touching the input', () => {
    const input = [gen(1), gen(3), gen(2)];
    expect(newestFirst(input).map((g) => g.generation)).toEqual([3, 2, 1]);
    expect(input.map((g) => g.generation)).toEqual([1, 3, 2]);
  });
});

describe('activating another generation', () => {
  it.each([
    [1, 3, 'revert'],
    [2, 3, 'revert'],
    [4, 3, 'promote'],
    [3, 1, 'promote'],
    [3, 3, undefined],
  ] as const)('generation %i while %i is active: %s', (target, active, kind) =>
    expect(activationKind(target, active)).toBe(kind),
  );
});

describe('defaultDiffPair', () => {
  it.each([
    { name: 'active is the newest', gens: [1, 2, 3], active: 3, want: { from: 2, to: 3 } },
    { name: 'active in the middle', gens: [1, 2, 3], active: 2, want: { from: 1, to: 2 } },
    { name: 'active is the oldest: compares with the next', gens: [1, 2, 3], active: 1, want: { from: 2, to: 1 } },
    { name: 'gaps in the numbering', gens: [1, 4, 9], active: 9, want: { from: 4, to: 9 } },
    { name: 'unknown active: the newest', gens: [1, 2], active: 7, want: { from: 1, to: 2 } },
    { name: 'a single generation', gens: [1], active: 1, want: undefined },
  ])('$name', ({ gens, active, want }) => expect(defaultDiffPair(gens.map((n) => gen(n)), active)).toEqual(want));
});

describe('successSeries', () => {
  it('leaves open uses out and orders by when each use ended', () => {
    const s = successSeries([use('success', 300), use('', 50, null), use('error', 100), use('abandon', 200)]);
    expect(s.map((p) => p.at)).toEqual([100, 200, 300]);
    // error, abandon, success: the rate counts successes among the uses resolved so far.
    expect(s.map((p) => p.rate)).toEqual([0, 0, 1 / 3]);
  });

  it('falls back to the start for a resolved use without an end', () => {
    expect(successSeries([use('success', 500, null), use('error', 100)]).map((p) => p.at)).toEqual([100, 500]);
  });

  it('is cumulative until the window fills, then rolls', () => {
    const uses = [
      use('success', 1),
      use('success', 2),
      use('error', 3),
      use('error', 4),
      use('error', 5),
    ];
    expect(successSeries(uses, 3).map((p) => p.rate)).toEqual([1, 1, 2 / 3, 1 / 3, 0]);
    // With a wide window the same uses give the running share.
    expect(successSeries(uses, 100).map((p) => p.rate)).toEqual([1, 1, 2 / 3, 2 / 4, 2 / 5]);
  });

  it('is empty without resolved uses', () => {
    expect(successSeries([])).toEqual([]);
    expect(successSeries([use('', 1, null)])).toEqual([]);
  });
});

describe('seriesPath and its text alternative', () => {
  it('spreads points across the width with rate 1 at the top', () => {
    const pts = [
      { at: 1, rate: 0 },
      { at: 2, rate: 0.5 },
      { at: 3, rate: 1 },
    ];
    expect(seriesPath(pts, 100, 40)).toBe('M0,40L50,20L100,0');
  });

  it('draws a single point as a level line and nothing for no points', () => {
    expect(seriesPath([{ at: 1, rate: 0.25 }], 80, 40)).toBe('M0,30L80,30');
    expect(seriesPath([], 80, 40)).toBe('');
  });

  it('says how many uses and where the rate starts and ends', () => {
    const text = seriesSummary([
      { at: 1_700_000_000_000, rate: 1 },
      { at: 1_700_000_100_000, rate: 0.5 },
    ]);
    expect(text).toMatch(/^2 usos concluídos/);
    expect(text).toContain('de 100% no início a 50% no fim');
    expect(seriesSummary([])).toBe('Nenhum uso concluído ainda.');
  });
});

describe('pipelines', () => {
  const steps = [
    { skill_id: 'a', note: 'primeiro', inputs: 'x', credentials: '' },
    { skill_id: 'b', note: '', inputs: '', credentials: 'GH_TOKEN' },
  ];

  it.each([
    { name: 'a pipeline', metadata: JSON.stringify({ kind: 'pipeline', steps }), want: steps },
    { name: 'missing members become empty', metadata: '{"kind":"pipeline","steps":[{"skill_id":"a"}]}', want: [{ skill_id: 'a', note: '', inputs: '', credentials: '' }] },
    { name: 'a pipeline without steps', metadata: '{"kind":"pipeline"}', want: [] },
    { name: 'an ordinary skill', metadata: '', want: undefined },
    { name: 'another kind', metadata: '{"kind":"package","steps":[]}', want: undefined },
    { name: 'text that is no JSON', metadata: '{"kind":"pipeline"} trailing', want: undefined },
    { name: 'a JSON array', metadata: '[{"kind":"pipeline"}]', want: undefined },
  ])('reads the steps of $name', ({ metadata, want }) => {
    expect(pipelineSteps({ metadata })).toEqual(want);
    expect(isPipeline({ metadata })).toBe(want !== undefined);
  });

  const step = (skill_id: string) => ({ skill_id, note: '', inputs: '', credentials: '' });
  it.each([
    { name: 'two good steps', title: 'Deploy', list: [step('a'), step('b')], want: undefined },
    { name: 'no name', title: '  ', list: [step('a'), step('b')], want: 'name e steps obrigatórios' },
    { name: 'no steps', title: 'Deploy', list: [], want: 'name e steps obrigatórios' },
    { name: 'one step', title: 'Deploy', list: [step('a')], want: 'pipeline exige pelo menos 2 etapas válidas' },
    { name: 'second step without skill', title: 'Deploy', list: [step('a'), step(''), step('')], want: 'etapa 2 sem skill_id' },
    { name: 'first step blank', title: 'Deploy', list: [step(' '), step('b')], want: 'etapa 1 sem skill_id' },
  ])('validation: $name', ({ title, list, want }) => expect(validatePipeline(title, list)).toBe(want));

  it.each([
    { i: 0, delta: 1, want: ['b', 'a', 'c'] },
    { i: 2, delta: -1, want: ['a', 'c', 'b'] },
    { i: 0, delta: -1, want: ['a', 'b', 'c'] },
    { i: 2, delta: 1, want: ['a', 'b', 'c'] },
  ])('moves step $i by $delta', ({ i, delta, want }) => {
    const list = ['a', 'b', 'c'];
    expect(moveStep(list, i, delta)).toEqual(want);
    expect(list).toEqual(['a', 'b', 'c']);
  });
});

describe('retention', () => {
  const at = 1_700_000_000_000;
  it.each([
    { name: 'never run', info: { days: 30, never: false, setting: '', last_run: null }, want: /ainda não executada/ },
    { name: 'one pruned', info: { days: 30, never: false, setting: '', last_run: { at, pruned: 1, error: '' } }, want: /, 1 sessão podada\.$/ },
    { name: 'several pruned', info: { days: 30, never: false, setting: '', last_run: { at, pruned: 4, error: '' } }, want: /, 4 sessões podadas\.$/ },
    { name: 'failed', info: { days: 30, never: false, setting: '', last_run: { at, pruned: 0, error: 'disco cheio' } }, want: /falhou: disco cheio$/ },
  ])('last run: $name', ({ info, want }) => expect(retentionRunText(info)).toMatch(want));

  it('explains the effective days, or that nothing is pruned', () => {
    expect(retentionMeaning({ days: 45, never: false, setting: '45', last_run: null })).toBe(
      'Transcrições de sessões encerradas há mais de 45 dias são apagadas; a sessão, o título e o resumo ficam.',
    );
    expect(retentionMeaning({ days: 40000, never: true, setting: '40000', last_run: null })).toMatch(/Nada é apagado/);
  });
});
