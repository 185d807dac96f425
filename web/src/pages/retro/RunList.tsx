// The runs made so far, newest first: status, dates and budget use.
import { Link } from '../../components/Link';
import { Empty, ErrorBox, Loading } from '../../components/States';
import { useLiveReload } from '../../events';
import { EV } from '../../eventCatalog';
import { formatDateTime } from '../../lib/format';
import { budgetText, listRuns, parseScope, statusLabel, windowText } from '../../lib/retro';
import { useAsync } from '../../lib/useAsync';

const RUN_EVENTS = [EV.retroRunStarted, EV.retroRunPaused, EV.retroRunFinished, EV.retroClusterProposed] as const;

export function RunList() {
  const runs = useAsync(listRuns, []);
  useLiveReload(RUN_EVENTS, runs.reload);
  if (runs.loading) return <Loading label="Carregando as retrospectivas…" />;
  if (runs.error) return <ErrorBox message={`Não foi possível listar as retrospectivas: ${runs.error}`} onRetry={runs.reload} />;
  const list = [...(runs.data ?? [])].sort((a, b) => b.created_at - a.created_at);
  if (list.length === 0)
    return (
      <Empty
        title="Nenhuma retrospectiva ainda"
        actions={
          <Link class="btn btn-primary" href="/retrospectiva/nova">
            Nova retrospectiva
          </Link>
        }
      >
        Uma retrospectiva lê todo o histórico das CLIs de uma vez, agrupa as pastas em projetos e propõe o que vale guardar,
        dentro de um orçamento de chamadas ao modelo.
      </Empty>
    );
  return (
    <ul class="retro-runs" aria-label="Retrospectivas">
      {list.map((r) => {
        const scope = parseScope(r.scope);
        return (
          <li key={r.id} class="panel retro-run-row" data-run={r.id} data-status={r.status}>
            <div class="retro-run-main">
              <Link href={`/retrospectiva/${encodeURIComponent(r.id)}`} class="retro-run-title">
                Retrospectiva de {formatDateTime(r.created_at)}
              </Link>
              <span class={`badge retro-status retro-status-${r.status}`}>{statusLabel(r.status)}</span>
            </div>
            <p class="muted small">
              {windowText(scope.window_days)} · atualizada {formatDateTime(r.updated_at)} · {budgetText(r)}
            </p>
            {r.last_error && <p class="error-text small retro-clamp">{r.last_error}</p>}
          </li>
        );
      })}
    </ul>
  );
}
