// How the system learns from sessions: the import of the CLIs' own sessions
// (the last pass per CLI, one running now, "Importar agora") and the sweep
// that distils pending sessions into suggestions (live batch progress, the
// counts and new suggestions of the last one, or its error). A sweep started
// in another tab is followed through the events as well.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ApiError, getLearning, listSuggestions, startSweep, type LearningState } from '../api';
import { ImportNowButton } from '../components/ImportNowButton';
import { Link } from '../components/Link';
import { SearchIndexStatus } from '../components/SearchIndexStatus';
import { PageFrame } from '../components/PageFrame';
import { ErrorBox, Loading } from '../components/States';
import { events, useEvent } from '../events';
import { debounce } from '../lib/debounce';
import { formatDateTime, formatRelative } from '../lib/format';
import { applyLearningEvent, batchText, importRows, LEARNING_EVENTS, sweepRows, SWEEP_RUNNING } from '../lib/learning';
import { suggestionHref } from '../lib/suggestionLink';
import { STATUS_LABELS, typeLabel } from '../lib/suggestions';
import { useAsync } from '../lib/useAsync';
import '../history.css';
import type { PageProps } from './types';

export function Learning({ page }: PageProps) {
  const state = useAsync(getLearning, []);
  const [posting, setPosting] = useState(false);
  const [sweepError, setSweepError] = useState<string | undefined>();
  const [refused, setRefused] = useState(false);

  const reloadSoon = useMemo(() => debounce(() => state.reload(), 300), []);
  useEffect(() => () => reloadSoon.cancel(), []);
  // The latest state, for events that arrive before the next render.
  const latest = useRef(state.data);
  latest.current = state.data;
  useEvent(LEARNING_EVENTS, (e) => {
    if (!latest.current) return reloadSoon();
    const r = applyLearningEvent(latest.current, e);
    if (r.state !== latest.current) {
      latest.current = r.state;
      state.setData(r.state);
    }
    if (r.reload) reloadSoon();
  });
  useEffect(() => events.onReconnect(() => state.reload()), []);

  const s = state.data;
  const running = posting || Boolean(s?.sweep.running);
  useEffect(() => {
    if (!s?.sweep.running) setRefused(false);
  }, [s?.sweep.running]);

  const sweep = async () => {
    setSweepError(undefined);
    setRefused(false);
    setPosting(true);
    try {
      // The answer comes when the whole sweep is over; meanwhile the events show its progress.
      await startSweep();
    } catch (e) {
      if (e instanceof ApiError && e.status === 409) {
        setRefused(true);
        const cur = latest.current;
        if (cur) state.setData({ ...cur, sweep: { ...cur.sweep, running: true } });
      } else if (!(e instanceof ApiError && e.status === 500)) {
        // A sweep that ran and failed is told by its result below (and by the
        // app's notice of its end); what kept it from starting is told here.
        const msg = (e as Error).message;
        setSweepError(
          e instanceof ApiError && e.status === 503
            ? `Nenhuma CLI pode fazer a análise agora (${msg}). Instale uma CLI com modo headless ou escolha outra nas configurações.`
            : `Não foi possível analisar: ${msg}`,
        );
      }
    } finally {
      setPosting(false);
      state.reload();
    }
  };

  return (
    <PageFrame page={page}>
      {state.loading && <Loading label="Carregando…" />}
      {state.error && <ErrorBox message={`Não foi possível ler o estado do aprendizado: ${state.error}`} onRetry={state.reload} />}
      {s && (
        <div class="learn-grid">
          <SweepPanel
            s={s}
            running={running}
            refused={refused}
            error={sweepError}
            onSweep={sweep}
          />
          <ImportPanel s={s} />
        </div>
      )}
    </PageFrame>
  );
}

function SweepPanel({
  s,
  running,
  refused,
  error,
  onSweep,
}: {
  s: LearningState;
  running: boolean;
  refused: boolean;
  error: string | undefined;
  onSweep: () => void;
}) {
  const { done, total } = s.sweep;
  const batch = batchText(done, total);
  const last = s.sweep.last;
  return (
    <section class="panel learn-panel" aria-labelledby="sweep-title">
      <div class="panel-head learn-head">
        <h2 id="sweep-title">Análise das sessões</h2>
        <button type="button" class="btn btn-primary" disabled={running} onClick={onSweep}>
          {running ? 'Analisando…' : 'Analisar agora'}
        </button>
      </div>
      <p class="learn-pending">
        <span class="stat-value" data-testid="pending-sessions">
          {s.pending}
        </span>{' '}
        <span class="muted">{s.pending === 1 ? 'sessão pendente de análise' : 'sessões pendentes de análise'}</span>
      </p>
      <p class="muted small">
        A análise lê as sessões ainda não analisadas, em lotes, e propõe o que vale guardar (memória, correções, skills) como
        sugestões para você revisar.
      </p>
      {refused && (
        <p class="banner banner-warn small" role="status">
          Já existe uma {SWEEP_RUNNING}; acompanhe o progresso abaixo.
        </p>
      )}
      {running && (
        <div class="learn-progress" role="status" aria-live="polite" data-testid="sweep-progress">
          <span>
            <span class="spinner" aria-hidden="true" /> Varredura em andamento{batch ? `: ${batch}` : '…'}
          </span>
          {total > 0 ? (
            <progress max={total} value={done} aria-label={`Lotes concluídos: ${done} de ${total}`} />
          ) : (
            <progress aria-label="Preparando os lotes" />
          )}
          {s.sweep.started_at && <span class="muted small">iniciada {formatRelative(s.sweep.started_at)}</span>}
        </div>
      )}
      {error && <ErrorBox message={error} />}
      {last ? <LastSweep last={last} /> : !running && <p class="muted small">Nenhuma análise feita ainda.</p>}
    </section>
  );
}

function LastSweep({ last }: { last: NonNullable<LearningState['sweep']['last']> }) {
  const ids = last.suggestion_ids ?? [];
  // Titles of the suggestions it created, among the newest of the queue.
  const created = useAsync(
    async () => (ids.length ? (await listSuggestions({ limit: 200 })).filter((x) => ids.includes(x.id)) : []),
    [ids.join(',')],
  );
  return (
    <div class="learn-last" data-testid="last-sweep">
      <h3>
        Última análise <span class="muted small">· {formatDateTime(last.finished_at)}</span>
      </h3>
      {last.error && (
        <div class="banner banner-error" role="alert">
          <div>
            <strong>A última análise falhou</strong>
            <p class="small sweep-error-text">{last.error}</p>
          </div>
        </div>
      )}
      {last.result && (
        <dl class="learn-counts">
          {sweepRows(last.result).map((r) => (
            <div key={r.key} data-count={r.key}>
              <dt>{r.label}</dt>
              <dd>{r.value}</dd>
            </div>
          ))}
        </dl>
      )}
      {ids.length > 0 && (
        <>
          <h4>Sugestões novas</h4>
          <ul class="learn-new">
            {(created.data ?? []).map((x) => (
              <li key={x.id}>
                <Link href={suggestionHref(x.id)}>{x.title}</Link>{' '}
                <span class="muted small">
                  {typeLabel(x.type)}
                  {x.status !== 'pending' ? ` · ${STATUS_LABELS[x.status] ?? x.status}` : ''}
                </span>
              </li>
            ))}
          </ul>
          <p>
            <Link href="/sugestoes">
              {ids.length === 1 ? 'Revisar a sugestão na fila' : `Revisar as ${ids.length} sugestões na fila`}
            </Link>
          </p>
        </>
      )}
    </div>
  );
}

function ImportPanel({ s }: { s: LearningState }) {
  const last = s.import.last;
  const rows = importRows(last?.by_adapter);
  return (
    <section class="panel learn-panel" aria-labelledby="import-title">
      <div class="panel-head learn-head">
        <h2 id="import-title">Importação das CLIs</h2>
        <ImportNowButton running={s.import.running} />
      </div>
      <p class="muted small">
        O Kelvra lê as sessões que as CLIs guardam por conta própria ao iniciar e de tempos em tempos, e as junta às lançadas
        aqui no <Link href="/historico">histórico</Link>.
      </p>
      <SearchIndexStatus whole />
      {s.import.running && (
        <p class="learn-progress" role="status" aria-live="polite" data-testid="import-running">
          <span>
            <span class="spinner" aria-hidden="true" /> Importação em andamento…
          </span>
        </p>
      )}
      {last ? (
        <div data-testid="last-import">
          <h3>
            Última importação <span class="muted small">· {formatDateTime(last.finished_at)}</span>
          </h3>
          {rows.length === 0 ? (
            <p class="muted small">Nenhuma CLI com sessões para importar.</p>
          ) : (
            <table class="table learn-table">
              <caption class="sr-only">Sessões da última importação por CLI</caption>
              <thead>
                <tr>
                  <th scope="col">CLI</th>
                  <th scope="col" class="num">
                    Importadas
                  </th>
                  <th scope="col" class="num">
                    Atualizadas
                  </th>
                  <th scope="col">Erro</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((r) => (
                  <tr key={r.adapter} data-adapter={r.adapter}>
                    <td data-label="CLI">{r.name}</td>
                    <td data-label="Importadas" class="num">
                      {r.imported}
                    </td>
                    <td data-label="Atualizadas" class="num">
                      {r.updated}
                    </td>
                    <td data-label="Erro">{r.error ? <span class="error-text">{r.error}</span> : <span class="muted">—</span>}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>
      ) : (
        !s.import.running && <p class="muted small">Nenhuma importação feita desde que o servidor iniciou.</p>
      )}
    </section>
  );
}
