// What the skill pages show and check: the labels of a skill's lineage, which
// action activates another generation, the success rate over time, the steps
// of a pipeline and their validation, and the transcript janitor's last run.
import type { EvolutionPolicy, PipelineStep, RetentionInfo, Skill, SkillGeneration, SkillUsage } from '../api';
import { formatDateTime } from './format';

export const EVOLUTION_LABELS: Record<string, string> = {
  learned: 'aprendida',
  correction: 'correção',
  variant: 'variante',
  edit: 'edição direta',
};

export const evolutionLabel = (t: string) => EVOLUTION_LABELS[t] ?? t;

// Who made a generation: the user, the automatic application, or the text the
// server recorded (an agent, a pipeline…).
export function authorshipLabel(a: string): string {
  if (a === 'human') return 'você';
  if (a === 'engine_auto') return 'aplicação automática';
  return a.trim() || 'desconhecido';
}

export const TREND_LABELS: Record<string, string> = {
  improving: 'melhorando',
  degrading: 'piorando',
  stable: 'estável',
};

export const trendLabel = (t: string) => TREND_LABELS[t] ?? t;

export const POLICIES: { value: EvolutionPolicy; label: string; help: string }[] = [
  { value: 'manual', label: 'Manual', help: 'Só você muda a skill; o que for aprendido espera na fila de sugestões.' },
  {
    value: 'auto_correction',
    label: 'Correções automáticas',
    help: 'Correções aprendidas são aplicadas sozinhas; variantes esperam sua revisão.',
  },
  {
    value: 'auto_total',
    label: 'Evolução automática',
    help: 'Correções e variantes são aplicadas sozinhas; você pode desfazer qualquer uma.',
  },
];

// The timeline shows the newest generation first.
export const newestFirst = (gens: SkillGeneration[]) => [...gens].sort((a, b) => b.generation - a.generation);

// Activating an older generation is a revert, a newer one a promotion; the
// active one needs neither.
export function activationKind(target: number, active: number): 'revert' | 'promote' | undefined {
  if (target === active) return undefined;
  return target < active ? 'revert' : 'promote';
}

// The pair the diff starts with: the generation before the active one
// (the nearest older, else the nearest newer) against the active one.
export function defaultDiffPair(gens: SkillGeneration[], active: number): { from: number; to: number } | undefined {
  if (gens.length < 2) return undefined;
  const nums = gens.map((g) => g.generation).sort((a, b) => a - b);
  const to = nums.includes(active) ? active : nums[nums.length - 1];
  const older = nums.filter((n) => n < to);
  const from = older.length ? older[older.length - 1] : nums.find((n) => n > to)!;
  return { from, to };
}

export interface RatePoint {
  // When the use ended (or started, when the end is unknown).
  at: number;
  // Share of successes among the last `window` resolved uses up to this one, 0..1.
  rate: number;
}

// The success rate after each resolved use, oldest to newest, over a rolling
// window (so the line shows where the skill is now, not its whole past).
// Open uses have no outcome yet and are left out.
export function successSeries(usage: SkillUsage[], window = 10): RatePoint[] {
  const done = usage
    .filter((u) => u.outcome !== '')
    .map((u) => ({ at: u.ended_at ?? u.started_at, ok: u.outcome === 'success' }))
    .sort((a, b) => a.at - b.at);
  const out: RatePoint[] = [];
  let wins = 0;
  done.forEach((u, i) => {
    if (u.ok) wins++;
    if (i >= window && done[i - window].ok) wins--;
    out.push({ at: u.at, rate: wins / Math.min(i + 1, window) });
  });
  return out;
}

// The SVG path of the series in a w×h box (rate 1 at the top); points are
// spread evenly, since uses come in bursts and the order is what matters.
export function seriesPath(points: RatePoint[], w: number, h: number): string {
  if (points.length === 0) return '';
  const x = (i: number) => (i * w) / (points.length - 1);
  const y = (r: number) => h - r * h;
  const fmt = (n: number) => String(Math.round(n * 10) / 10);
  // A single point is drawn as a level stroke across, so it stays visible.
  if (points.length === 1) return `M0,${fmt(y(points[0].rate))}L${fmt(w)},${fmt(y(points[0].rate))}`;
  return points.map((p, i) => `${i ? 'L' : 'M'}${fmt(x(i))},${fmt(y(p.rate))}`).join('');
}

export const percent = (r: number) => `${Math.round(r * 100)}%`;

// The chart's text alternative.
export function seriesSummary(points: RatePoint[]): string {
  if (points.length === 0) return 'Nenhum uso concluído ainda.';
  const first = points[0];
  const last = points[points.length - 1];
  const uses = points.length === 1 ? '1 uso concluído' : `${points.length} usos concluídos`;
  return `${uses}, de ${formatDateTime(first.at)} a ${formatDateTime(last.at)}: taxa de sucesso recente de ${percent(first.rate)} no início a ${percent(last.rate)} no fim.`;
}

// ---- Pipelines ----

// The steps a skill's metadata holds when it is a pipeline; undefined for any
// other skill (metadata that is no JSON object, or of another kind).
export function pipelineSteps(skill: Pick<Skill, 'metadata'>): PipelineStep[] | undefined {
  let meta: unknown;
  try {
    meta = JSON.parse(skill.metadata || '');
  } catch {
    return undefined;
  }
  if (!meta || typeof meta !== 'object' || Array.isArray(meta)) return undefined;
  const m = meta as { kind?: unknown; steps?: unknown };
  if (m.kind !== 'pipeline') return undefined;
  const steps = Array.isArray(m.steps) ? m.steps : [];
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return steps.map((s) => {
    const o = (s && typeof s === 'object' ? s : {}) as Record<string, unknown>;
    return { skill_id: text(o.skill_id), note: text(o.note), inputs: text(o.inputs), credentials: text(o.credentials) };
  });
}

export const isPipeline = (skill: Pick<Skill, 'metadata'>) => pipelineSteps(skill) !== undefined;

export const emptyStep = (): PipelineStep => ({ skill_id: '', note: '', inputs: '', credentials: '' });

// The same checks the server makes before it stores a pipeline, in the same
// words, so most mistakes are caught without a round trip.
export function validatePipeline(name: string, steps: PipelineStep[]): string | undefined {
  if (!name.trim() || steps.length === 0) return 'name e steps obrigatórios';
  if (steps.length < 2) return 'pipeline exige pelo menos 2 etapas válidas';
  const i = steps.findIndex((s) => !s.skill_id.trim());
  if (i >= 0) return `etapa ${i + 1} sem skill_id`;
  return undefined;
}

// The list with step `i` moved by `delta` places (unchanged past either end).
export function moveStep<T>(list: T[], i: number, delta: number): T[] {
  const j = i + delta;
  if (i < 0 || i >= list.length || j < 0 || j >= list.length) return list;
  const out = [...list];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

// ---- Retention ----

// Settings above this many days mean "never prune".
export const RETENTION_NEVER_OVER = 36500;

export function retentionRunText(info: RetentionInfo | undefined): string {
  const run = info?.last_run;
  if (!run) return 'Última limpeza: ainda não executada.';
  if (run.error) return `Última limpeza: ${formatDateTime(run.at)}, falhou: ${run.error}`;
  const n = run.pruned === 1 ? '1 sessão podada' : `${run.pruned} sessões podadas`;
  return `Última limpeza: ${formatDateTime(run.at)}, ${n}.`;
}

export function retentionMeaning(info: RetentionInfo | undefined): string {
  if (info?.never) return 'Nada é apagado: as transcrições ficam para sempre.';
  const days = info?.days;
  const n = days === undefined ? 'N' : String(days);
  return `Transcrições de sessões encerradas há mais de ${n} dias são apagadas; a sessão, o título e o resumo ficam.`;
}
