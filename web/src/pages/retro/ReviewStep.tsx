// The review of a run's results: its pending suggestions grouped by project
// and type, each group accepted or rejected at once (only the suggestions
// shown), and the way to the queue to decide them one by one.
import { useState } from 'preact/hooks';
import { listProjects } from '../../api';
import { Link } from '../../components/Link';
import { Empty, ErrorBox, Loading } from '../../components/States';
import { useLiveReload } from '../../events';
import { EV } from '../../eventCatalog';
import { bulkResolve, bulkText, getBatch, reviewGroups, type BulkAction, type ReviewGroup, type RetroRun } from '../../lib/retro';
import { QUEUE_HREF, suggestionHref } from '../../lib/suggestionLink';
import { typeLabel } from '../../lib/suggestions';
import { useAction } from '../../lib/useAction';
import { useAsync } from '../../lib/useAsync';

const REVIEW_EVENTS = [EV.retroRunFinished, EV.retroSynthesizeProposed] as const;

export function ReviewStep({ run }: { run: RetroRun }) {
  const batch = useAsync(() => getBatch(run.id), [run.id]);
  const projects = useAsync(listProjects, []);
  useLiveReload(REVIEW_EVENTS, batch.reload, (e) => e.payload.run_id === run.id);
  const names = new Map((projects.data ?? []).map((p) => [p.id, p.name]));
  const groups = reviewGroups(batch.data ?? []);
  // Groups in project order, each project once with its groups below.
  const byProject: [string, ReviewGroup[]][] = [];
  for (const g of groups) {
    const last = byProject[byProject.length - 1];
    if (last && last[0] === g.project_id) last[1].push(g);
    else byProject.push([g.project_id, [g]]);
  }
  const total = groups.reduce((n, g) => n + g.count, 0);
  // The outcome of the last bulk decision; its group may be gone once decided.
  const [result, setResult] = useState<string | undefined>();

  return (
    <section class="panel" aria-labelledby="retro-review-title">
      <div class="panel-head">
        <h2 id="retro-review-title">Revisão dos resultados</h2>
        <Link href={QUEUE_HREF} class="btn btn-small">
          Revisar uma a uma na fila
        </Link>
      </div>
      <p class="muted small">
        As sugestões pendentes desta retrospectiva, por projeto e tipo. Aceite ou rejeite um grupo inteiro, ou abra a fila de
        sugestões para decidir uma a uma.
      </p>
      {result && (
        <p class="banner banner-info small retro-bulk-result" role="status" data-testid="bulk-result">
          {result}
        </p>
      )}
      {batch.loading && <Loading label="Carregando as sugestões…" />}
      {batch.error && <ErrorBox message={`Não foi possível ler as sugestões: ${batch.error}`} onRetry={batch.reload} />}
      {batch.data && groups.length === 0 && (
        <Empty title="Nada pendente para revisar">
          {run.status === 'done'
            ? 'Todas as sugestões desta retrospectiva já foram decididas, ou ela não propôs nenhuma.'
            : 'As sugestões aparecem aqui à medida que os lotes são analisados.'}
        </Empty>
      )}
      {total > 0 && (
        <p class="small" data-testid="review-total">
          {total} {total === 1 ? 'sugestão pendente' : 'sugestões pendentes'} em {groups.length}{' '}
          {groups.length === 1 ? 'grupo' : 'grupos'}.
        </p>
      )}
      {byProject.map(([pid, list]) => (
        <div key={pid} class="retro-review-project" data-project={pid}>
          <h3>
            {pid ? (
              <Link href={`/projetos/${encodeURIComponent(pid)}`}>{names.get(pid) ?? 'Projeto'}</Link>
            ) : (
              'Sem projeto'
            )}
          </h3>
          <ul class="retro-review-groups">
            {list.map((g) => (
              <ReviewGroupRow
                key={g.key}
                runId={run.id}
                g={g}
                onDone={(text) => {
                  setResult(text);
                  batch.reload();
                }}
              />
            ))}
          </ul>
        </div>
      ))}
    </section>
  );
}

function ReviewGroupRow({ runId, g, onDone }: { runId: string; g: ReviewGroup; onDone: (result: string) => void }) {
  const act = useAction();
  const decide = (action: BulkAction) =>
    act.run(async () => {
      const r = await bulkResolve(runId, g.project_id, g.type, action, g.ids);
      const errors = r.errors?.length ? ' ' + r.errors.map((e) => e.error).join('; ') : '';
      onDone(`${typeLabel(g.type)}: ${bulkText(action, r)}${errors}`);
    });
  const label = typeLabel(g.type);
  return (
    <li class="card retro-review-group" data-type={g.type}>
      <div class="retro-review-head">
        <strong>
          {label} <span class="badge">{g.count}</span>
        </strong>
        <div class="card-actions">
          <button
            type="button"
            class="btn btn-primary btn-small"
            disabled={act.busy}
            aria-label={`Aceitar todas: ${label} (${g.count})`}
            onClick={() => decide('accepted')}
          >
            Aceitar todas
          </button>
          <button
            type="button"
            class="btn btn-small"
            disabled={act.busy}
            aria-label={`Rejeitar todas: ${label} (${g.count})`}
            onClick={() => decide('rejected')}
          >
            Rejeitar todas
          </button>
        </div>
      </div>
      <ul class="retro-review-items small">
        {g.items.map((s) => (
          <li key={s.id}>
            <Link href={suggestionHref(s.id)}>{s.title || '(sem título)'}</Link>
          </li>
        ))}
      </ul>
      {act.error && <ErrorBox message={`Não foi possível decidir o grupo: ${act.error}`} />}
    </li>
  );
}
