// Every session, launched here and imported from the CLIs, newest first by
// the CLI's own dates; filters and page live in the address; the list follows
// imports and session changes. Below /historico/{id}, one session's transcript.
import { useMemo } from 'preact/hooks';
import { listHistory, listProjects } from '../api';
import { ImportNowButton } from '../components/ImportNowButton';
import { Link } from '../components/Link';
import { PageFrame } from '../components/PageFrame';
import { Empty, ErrorBox, Loading } from '../components/States';
import { StatusBadge } from '../components/StatusBadge';
import { ADAPTER_NAMES, adapterName, formatDateTime } from '../lib/format';
import {
  HISTORY_EVENTS,
  historyQuery,
  originName,
  pageCount,
  rangeText,
  readHistoryFilters,
  sessionDates,
  withHistoryFilters,
  type HistoryFilters,
} from '../lib/history';
import { displayStatus, sessionTitle } from '../lib/sessionView';
import { useAsync } from '../lib/useAsync';
import { useDebouncedReload } from '../lib/useDebouncedReload';
import { useListParams } from '../lib/useListParams';
import '../history.css';
import type { PageProps } from './types';
import { Transcript } from './Transcript';
import { FilterText } from '../components/FilterText';
import { ProjectOptions } from '../components/ProjectOptions';

const FILTER_KEYS = ['adapter', 'project_id', 'mode', 'q', 'page'] as const;

export function History(props: PageProps) {
  if (props.rest.length > 0) return <Transcript id={props.rest[0]} />;
  return <HistoryList {...props} />;
}

function HistoryList({ page }: PageProps) {
  const [filters, setFilters, key] = useListParams(FILTER_KEYS, readHistoryFilters, withHistoryFilters);
  const list = useAsync(() => listHistory(historyQuery(filters)), [key]);
  const projects = useAsync(listProjects, []);
  useDebouncedReload(HISTORY_EVENTS, () => {
    list.reload();
    projects.reload();
  });

  const names = useMemo(() => new Map((projects.data ?? []).map((p) => [p.id, p.name])), [projects.data]);
  const sessions = list.data?.sessions ?? [];
  const total = list.data?.total ?? 0;
  const pages = pageCount(total);
  const filtered = Boolean(filters.adapter || filters.project_id || filters.mode || filters.q);
  const goTo = (n: number) => {
    setFilters({ page: n });
    window.scrollTo(0, 0);
  };

  return (
    <PageFrame page={page} actions={<ImportNowButton />}>
      <div class="filters hist-filters">
        <FilterText id="h-q" label="Filtrar pelo título" value={filters.q} onChange={(q, replace) => setFilters({ q }, replace)} />
        <div class="field field-inline">
          <label for="h-cli">CLI</label>
          <select id="h-cli" value={filters.adapter} onChange={(e) => setFilters({ adapter: e.currentTarget.value })}>
            <option value="">Todas</option>
            {Object.entries(ADAPTER_NAMES).map(([id, name]) => (
              <option key={id} value={id}>
                {name}
              </option>
            ))}
            {filters.adapter && !(filters.adapter in ADAPTER_NAMES) && <option value={filters.adapter}>{filters.adapter}</option>}
          </select>
        </div>
        <div class="field field-inline">
          <label for="h-project">Projeto</label>
          <select id="h-project" value={filters.project_id} onChange={(e) => setFilters({ project_id: e.currentTarget.value })}>
            <option value="">Todos</option>
            <ProjectOptions projects={projects.data} />
            {filters.project_id && projects.data && !names.has(filters.project_id) && (
              <option value={filters.project_id}>Projeto {filters.project_id.slice(0, 8)}</option>
            )}
          </select>
        </div>
        <div class="field field-inline">
          <label for="h-mode">Origem</label>
          <select id="h-mode" value={filters.mode} onChange={(e) => setFilters({ mode: e.currentTarget.value })}>
            <option value="">Todas</option>
            <option value="wrapper">Lançadas aqui</option>
            <option value="observed">Importadas das CLIs</option>
          </select>
        </div>
        {list.data && (
          <span class="muted small filters-count" aria-live="polite" data-testid="history-count">
            {total === 1 ? '1 sessão' : `${total} sessões`}
          </span>
        )}
      </div>

      {list.loading && <Loading label="Carregando o histórico…" />}
      {list.error && <ErrorBox message={`Não foi possível carregar o histórico: ${list.error}`} onRetry={list.reload} />}
      {list.data && total === 0 &&
        (filtered ? (
          <Empty
            title="Nenhuma sessão com esses filtros"
            actions={
              <button class="btn btn-small" onClick={() => setFilters({ adapter: '', project_id: '', mode: '', q: '' })}>
                Limpar filtros
              </button>
            }
          />
        ) : (
          <Empty title="Nenhuma sessão no histórico ainda" actions={<ImportNowButton primary />}>
            As sessões que você tem nas CLIs (Claude Code, Codex, Gemini CLI, opencode e pi) são importadas automaticamente
            quando o Kelvra inicia e de tempos em tempos; as lançadas aqui entram assim que começam.
          </Empty>
        ))}
      {list.data && total > 0 && sessions.length === 0 && (
        <Empty
          title="Esta página está vazia"
          actions={
            <button class="btn btn-small" onClick={() => goTo(pages)}>
              Ir para a última página
            </button>
          }
        />
      )}
      {sessions.length > 0 && (
        <table class="table hist-table">
          <caption class="sr-only">Sessões do histórico, mais recentes primeiro</caption>
          <thead>
            <tr>
              <th scope="col">Sessão</th>
              <th scope="col">CLI</th>
              <th scope="col">Projeto</th>
              <th scope="col">Início</th>
              <th scope="col">Última atualização</th>
              <th scope="col">Status</th>
              <th scope="col" class="num">
                Eventos
              </th>
            </tr>
          </thead>
          <tbody>
            {sessions.map((s) => {
              const d = sessionDates(s);
              return (
                <tr key={s.id} data-history={s.id}>
                  <td data-label="Sessão">
                    <Link href={`/historico/${s.id}`} class="row-title hist-title">
                      {sessionTitle(s)}
                    </Link>
                  </td>
                  <td data-label="CLI" class="nowrap">
                    {adapterName(s.adapter)}
                  </td>
                  <td data-label="Projeto">
                    {s.project_id ? (
                      <Link href={`/projetos/${s.project_id}`}>{names.get(s.project_id) ?? 'Projeto'}</Link>
                    ) : (
                      <span class="muted">Sem projeto</span>
                    )}
                  </td>
                  <td data-label="Início" class="nowrap" data-testid="hist-start">
                    {formatDateTime(d.start)}
                  </td>
                  <td data-label="Última atualização" class="nowrap" data-testid="hist-updated">
                    {formatDateTime(d.updated)}
                  </td>
                  <td data-label="Status">
                    <span class="hist-status">
                      {s.status !== 'observed' && <StatusBadge status={displayStatus(s)} />}
                      <span class={`badge badge-quiet hist-origin-${s.mode}`}>{originName(s.mode)}</span>
                    </span>
                  </td>
                  <td data-label="Eventos" class="num">
                    {s.event_count}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {list.data && total > 0 && (
        <nav class="pager" aria-label="Páginas do histórico">
          <button type="button" class="btn btn-small" disabled={filters.page <= 1} onClick={() => goTo(filters.page - 1)}>
            ← Anterior
          </button>
          <span class="small" aria-live="polite">
            Página {Math.min(filters.page, pages)} de {pages} · {rangeText(filters.page, sessions.length, total)}
          </span>
          <button type="button" class="btn btn-small" disabled={filters.page >= pages} onClick={() => goTo(filters.page + 1)}>
            Próxima →
          </button>
        </nav>
      )}
    </PageFrame>
  );
}
