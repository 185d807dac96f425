// The execution of a run: start, pause, resume and cancel (asked first); the
// budget used, the progress of the batches, the sessions by state, and why it
// paused, with the last error in plain sight.
import { useState } from 'preact/hooks';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Link } from '../../components/Link';
import { ErrorBox } from '../../components/States';
import {
  budgetText,
  cancelRun,
  canCancel,
  canPause,
  canResume,
  canStart,
  pauseRun,
  listUncovered,
  pauseReasonText,
  resumeRun,
  startRun,
  type RetroRun,
} from '../../lib/retro';
import { useAction } from '../../lib/useAction';
import { useAsync } from '../../lib/useAsync';

export interface LiveProgress {
  done: number;
  total: number;
  batch?: number;
  project_id?: string;
}

export function ExecutionStep({
  run,
  progress,
  pause,
  onChanged,
}: {
  run: RetroRun;
  progress: LiveProgress | undefined;
  pause: { reason: string; error: string } | undefined;
  onChanged: () => void;
}) {
  const act = useAction();
  const [confirmCancel, setConfirmCancel] = useState(false);
  const s = run.sessions ?? { pending: 0, done: 0, failed: 0 };
  // Sessions in folders no cluster covers are left out of the batches: they
  // stay pending for good, so they are told apart from those still to analyse.
  const uncovered = useAsync(() => listUncovered(run.id), [run.id, run.status]);
  const skipped = uncovered.data?.reduce((n, u) => n + u.sessions, 0);
  const toDo = Math.max(0, s.pending - (skipped ?? 0));
  const all = toDo + s.done + s.failed;
  const doIt = (fn: (id: string) => Promise<unknown>) => () =>
    act.run(async () => {
      await fn(run.id);
      onChanged();
    });
  // The pause told by this page's events; after a reload only the error is known.
  // The live event's reason, else the one stored with the run (after a reload).
  const reason =
    run.status !== 'paused' ? '' : pause ? pauseReasonText(pause.reason, pause.error) : pauseReasonText(run.pause_reason ?? '', run.last_error);
  const base = `/retrospectiva/${encodeURIComponent(run.id)}`;

  return (
    <section class="panel" aria-labelledby="retro-exec-title">
      <div class="panel-head">
        <h2 id="retro-exec-title">Execução</h2>
        <div class="actions retro-controls">
          {canStart(run.status) && (
            <button type="button" class="btn btn-primary" disabled={act.busy} onClick={doIt(startRun)}>
              Iniciar
            </button>
          )}
          {canPause(run.status) && (
            <button type="button" class="btn" disabled={act.busy} onClick={doIt(pauseRun)}>
              Pausar
            </button>
          )}
          {canResume(run.status) && (
            <button type="button" class="btn btn-primary" disabled={act.busy} onClick={doIt(resumeRun)}>
              Retomar
            </button>
          )}
          {canCancel(run.status) && (
            <button type="button" class="btn btn-danger-outline" disabled={act.busy} onClick={() => setConfirmCancel(true)}>
              Cancelar
            </button>
          )}
        </div>
      </div>
      {act.error && <ErrorBox message={act.error} />}
      {run.status === 'paused' && (
        <div class={`banner ${run.last_error ? 'banner-error' : 'banner-warn'} retro-paused`} role="alert" data-testid="paused">
          <div>
            <strong>Execução pausada</strong>
            {reason && !run.last_error && <p>{reason}</p>}
            {run.last_error && (
              <p class="retro-error-text" data-testid="last-error">
                Último erro: {run.last_error}
              </p>
            )}
            <p>Retome quando quiser: as sessões já analisadas não são refeitas.</p>
          </div>
        </div>
      )}
      {run.status !== 'paused' && run.last_error && (
        <p class="error-text small" data-testid="last-error">
          Último erro: {run.last_error}
        </p>
      )}
      {run.status === 'running' && (
        <div class="retro-progress" role="status" aria-live="polite" data-testid="run-progress">
          <span>
            <span class="spinner" aria-hidden="true" /> Analisando em lotes
            {progress && progress.total > 0 ? `: ${progress.done} de ${progress.total} sessões` : '…'}
            {progress?.batch ? ` (último lote: ${progress.batch})` : ''}
          </span>
          {progress && progress.total > 0 ? (
            <progress max={progress.total} value={progress.done} aria-label={`Sessões analisadas: ${progress.done} de ${progress.total}`} />
          ) : (
            <progress aria-label="Preparando os lotes" />
          )}
        </div>
      )}
      {run.status === 'done' && (
        <p class="banner banner-info retro-done" role="status">
          Execução concluída. <Link href={`${base}/revisao`}>Revisar os resultados</Link>
        </p>
      )}
      {run.status === 'canceled' && <p class="muted">Execução cancelada. Retome para continuar de onde parou.</p>}
      {canStart(run.status) && (
        <p class="muted small">
          Analisa as sessões dos grupos aprovados em lotes de até 5, depois procura segredos, sintetiza workflows e consolida
          as sugestões para revisão.
        </p>
      )}
      <dl class="retro-counts" data-testid="run-counts">
        <div data-count="budget">
          <dt>Orçamento usado</dt>
          <dd>{budgetText(run)}</dd>
        </div>
        <div data-count="done">
          <dt>Processadas</dt>
          <dd>{s.done}</dd>
        </div>
        <div data-count="pending">
          <dt>A analisar</dt>
          <dd>{toDo}</dd>
        </div>
        <div data-count="failed">
          <dt>Falharam</dt>
          <dd>{s.failed}</dd>
        </div>
        {skipped !== undefined && (
          <div data-count="skipped">
            <dt>Fora dos grupos (não analisadas)</dt>
            <dd>{skipped}</dd>
          </div>
        )}
      </dl>
      {all > 0 && (
        <progress
          class="retro-overall"
          max={all}
          value={s.done + s.failed}
          aria-label={`Sessões concluídas na retrospectiva: ${s.done + s.failed} de ${all}`}
        />
      )}
      {confirmCancel && (
        <ConfirmDialog
          title="Cancelar a retrospectiva?"
          confirmLabel="Cancelar a retrospectiva"
          busyLabel="Cancelando…"
          onClose={() => setConfirmCancel(false)}
          onConfirm={async () => {
            await cancelRun(run.id);
            setConfirmCancel(false);
            onChanged();
          }}
        >
          <p>
            A análise para antes do próximo lote. As sessões já analisadas e as sugestões criadas ficam; as pendentes não
            são analisadas, a menos que você retome depois.
          </p>
        </ConfirmDialog>
      )}
    </section>
  );
}
