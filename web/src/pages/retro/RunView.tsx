// One run: its summary, the steps it may show (the address picks one, else its
// status's), and the step itself. It follows the run's events: any retro event
// of this run reads the run again; progress and pause reasons are kept here.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { Link } from '../../components/Link';
import { ErrorBox, Loading } from '../../components/States';
import { events, useEvent } from '../../events';
import { EV } from '../../eventCatalog';
import { debounce } from '../../lib/debounce';
import { adapterName, formatDateTime } from '../../lib/format';
import {
  budgetText,
  foldersText,
  getRun,
  parseScope,
  reachableSteps,
  RUN_STEPS,
  shownStep,
  statusLabel,
  windowText,
  type RetroRun,
} from '../../lib/retro';
import { useAsync } from '../../lib/useAsync';
import { ClustersStep } from './ClustersStep';
import { planOf } from './planNotice';
import { ReviewStep } from './ReviewStep';
import { ExecutionStep, type LiveProgress } from './ExecutionStep';

const RUN_EVENTS = [
  EV.retroRunStarted,
  EV.retroRunProgress,
  EV.retroRunPaused,
  EV.retroRunFinished,
  EV.retroClusterProposed,
  EV.retroSynthesizeProposed,
  EV.retroSynthesizeError,
] as const;

export function RunView({ id, asked }: { id: string; asked: string | undefined }) {
  const run = useAsync(() => getRun(id), [id]);
  const [progress, setProgress] = useState<LiveProgress | undefined>();
  const [pause, setPause] = useState<{ reason: string; error: string } | undefined>();
  const reloadSoon = useMemo(() => debounce(() => run.reload(), 200), [id]);
  useEffect(() => () => reloadSoon.cancel(), [reloadSoon]);
  useEffect(() => events.onReconnect(() => run.reload()), [id]);

  useEvent(RUN_EVENTS, (e) => {
    const p = e.payload as { run_id?: string };
    if (p.run_id !== id) return;
    if (e.type === EV.retroRunProgress) {
      const q = e.payload as { done: number; total: number; batch?: number; project_id?: string };
      setProgress({ done: q.done, total: q.total, batch: q.batch, project_id: q.project_id });
    } else if (e.type === EV.retroRunPaused) {
      const q = e.payload as { reason: string; error: string };
      setPause({ reason: q.reason, error: q.error });
    } else if (e.type === EV.retroRunStarted) {
      setPause(undefined);
      setProgress(undefined);
    }
    reloadSoon();
  });

  if (run.loading) return <Loading label="Carregando a retrospectiva…" />;
  if (run.error)
    return <ErrorBox message={`Não foi possível ler a retrospectiva: ${run.error}`} onRetry={run.reload} />;
  const r = run.data as RetroRun;
  const step = shownStep(asked, r.status);
  const reachable = reachableSteps(r.status);
  const plan = planOf(r.id);
  const scope = parseScope(r.scope);
  const base = `/retrospectiva/${encodeURIComponent(r.id)}`;

  return (
    <div class="retro-run" data-status={r.status} data-step={step}>
      <section class="panel retro-summary" aria-labelledby="retro-run-title">
        <div class="panel-head">
          <h2 id="retro-run-title">Retrospectiva de {formatDateTime(r.created_at)}</h2>
          <span class={`badge retro-status retro-status-${r.status}`} data-testid="run-status">
            {statusLabel(r.status)}
          </span>
        </div>
        <p class="muted small">
          {windowText(scope.window_days)} · {scope.clis?.length ? scope.clis.map(adapterName).join(', ') : 'todas as CLIs'} ·{' '}
          {scope.dirs?.length ? foldersText(scope.dirs.length) : 'todas as pastas'} · análise por{' '}
          {scope.adapter ? adapterName(scope.adapter) : 'CLI padrão'}
          {scope.model ? ` (${scope.model})` : ''}
        </p>
        <p class="small" data-testid="run-budget">
          Orçamento: {budgetText(r)}
        </p>
        {plan && (
          <div class="retro-plan" role="status" data-testid="plan-result">
            <p class="small">
              Planejada.{' '}
              {plan.restored > 0
                ? `${plan.restored} ${plan.restored === 1 ? 'transcrição podada foi restaurada' : 'transcrições podadas foram restauradas'}.`
                : 'Nenhuma transcrição precisou ser restaurada.'}
            </p>
            {plan.unreadable.length > 0 && (
              <details class="retro-unreadable">
                <summary>
                  {plan.unreadable.length}{' '}
                  {plan.unreadable.length === 1 ? 'sessão não pôde ser lida' : 'sessões não puderam ser lidas'} e fica de fora
                </summary>
                <ul class="small">
                  {plan.unreadable.map((s) => (
                    <li key={s}>
                      <Link href={`/historico/${encodeURIComponent(s)}`}>{s}</Link>
                    </li>
                  ))}
                </ul>
              </details>
            )}
          </div>
        )}
        <nav class="retro-steps" aria-label="Etapas da retrospectiva">
          <ol>
            {RUN_STEPS.map((s, i) => {
              const ok = reachable.includes(s.key);
              const cur = s.key === step;
              return (
                <li key={s.key} class={`${cur ? 'retro-step-current' : ''} ${ok ? '' : 'retro-step-locked'}`}>
                  {ok && !cur ? (
                    <Link href={`${base}/${s.key}`}>
                      <span class="retro-step-num">{i + 1}</span> {s.label}
                    </Link>
                  ) : (
                    <span aria-current={cur ? 'step' : undefined} aria-disabled={ok ? undefined : 'true'}>
                      <span class="retro-step-num">{i + 1}</span> {s.label}
                    </span>
                  )}
                </li>
              );
            })}
          </ol>
        </nav>
      </section>
      {step === 'agrupamento' && <ClustersStep run={r} onChanged={run.reload} />}
      {step === 'execucao' && <ExecutionStep run={r} progress={progress} pause={pause} onChanged={run.reload} />}
      {step === 'revisao' && <ReviewStep run={r} />}
    </div>
  );
}
