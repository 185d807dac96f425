// Sessions with title, adapter, status, project, times and context use;
// filters by text, status, CLI and project kept in the address; classify into
// a project, promote to a new project, and delete the ended ones.
import { useMemo, useState } from 'preact/hooks';
import { classifySession, listProjects, listSessions, promoteSession, type Project, type Session } from '../api';
import { EV } from '../eventCatalog';
import { useEvent } from '../events';
import { adapterName, formatDateTime, shortId, STATUS_NAMES } from '../lib/format';
import { notify } from '../lib/notices';
import { filterSessions, NO_PROJECT, readFilters, withFilters, type SessionFilters } from '../lib/sessionFilter';
import { applyContext, SESSION_LIST_EVENTS } from '../lib/sessionsLive';
import { sessionDates } from '../lib/history';
import { canDelete, displayStatus, sessionTitle } from '../lib/sessionView';
import { useAction } from '../lib/useAction';
import { useAsync } from '../lib/useAsync';
import { useDebouncedReload } from '../lib/useDebouncedReload';
import { navigate, useSearchParam } from '../router';
import '../sessions.css';
import { ContextBar } from './ContextBar';
import { DeleteSessionDialog } from './DeleteSessionDialog';
import { Dialog } from './Dialog';
import { Link } from './Link';
import { Empty, ErrorBox, Loading } from './States';
import { StatusBadge } from './StatusBadge';
import { FormActions } from './FormActions';
import { FilterText } from './FilterText';
import { ProjectOptions } from './ProjectOptions';

// The filters of the current address, and a setter that writes them back:
// a choice in a list adds a history entry (Back undoes it); typing in the
// text field adds one per visit to the field, then replaces it.
function useUrlFilters() {
  // Read through the router so that Back/Forward and links re-render the list.
  const search = [useSearchParam('q'), useSearchParam('status'), useSearchParam('cli'), useSearchParam('projeto')].join('\n');
  const filters = useMemo(() => readFilters(location.search), [search]);
  const set = (changes: Partial<SessionFilters>, replace = false) =>
    navigate(location.pathname + withFilters(location.search, changes), { replace });
  return [filters, set] as const;
}

export function SessionList({ projectId, onNew }: { projectId?: string; onNew?: () => void }) {
  const sessions = useAsync(() => listSessions(projectId), [projectId]);
  const projects = useAsync(listProjects, []);
  const [filters, setFilters] = useUrlFilters();
  const [classifying, setClassifying] = useState<Session | undefined>();
  const [promoting, setPromoting] = useState<Session | undefined>();
  const [deleting, setDeleting] = useState<Session | undefined>();

  // Read once after a burst: an import announces each session it brings.
  useDebouncedReload(SESSION_LIST_EVENTS, () => {
    sessions.reload();
    projects.reload();
  });
  useEvent([EV.sessionContext], (e) => sessions.data && sessions.setData(applyContext(sessions.data, e)));

  const names = useMemo(() => new Map((projects.data ?? []).map((p) => [p.id, p.name])), [projects.data]);
  const clis = useMemo(() => [...new Set((sessions.data ?? []).map((s) => s.adapter))].sort(), [sessions.data]);
  const shown = useMemo(
    () => filterSessions(sessions.data ?? [], projectId ? { ...filters, project: '' } : filters, names),
    [sessions.data, filters, projectId, names],
  );
  const filtered = Boolean(filters.q || filters.status || filters.cli || (!projectId && filters.project));

  return (
    <section class="session-list" aria-label="Lista de sessões">
      <div class="filters">
        <FilterText id="f-q" label="Filtrar sessões" title="Título, CLI, projeto ou id" value={filters.q} onChange={(q, replace) => setFilters({ q }, replace)} />
        {!projectId && (
          <div class="field field-inline">
            <label for="f-project">Projeto</label>
            <select id="f-project" value={filters.project} onChange={(e) => setFilters({ project: e.currentTarget.value })}>
              <option value="">Todos</option>
              <option value={NO_PROJECT}>Sem projeto</option>
              <ProjectOptions projects={projects.data} />
            </select>
          </div>
        )}
        <div class="field field-inline">
          <label for="f-status">Status</label>
          <select id="f-status" value={filters.status} onChange={(e) => setFilters({ status: e.currentTarget.value })}>
            <option value="">Todos</option>
            {Object.entries(STATUS_NAMES).map(([k, v]) => (
              <option key={k} value={k}>
                {v}
              </option>
            ))}
          </select>
        </div>
        {(clis.length > 1 || filters.cli) && (
          <div class="field field-inline">
            <label for="f-cli">CLI</label>
            <select id="f-cli" value={filters.cli} onChange={(e) => setFilters({ cli: e.currentTarget.value })}>
              <option value="">Todas</option>
              {[...new Set([...clis, ...(filters.cli ? [filters.cli] : [])])].map((c) => (
                <option key={c} value={c}>
                  {adapterName(c)}
                </option>
              ))}
            </select>
          </div>
        )}
        {sessions.data && (
          <span class="muted small filters-count" aria-live="polite">
            {shown.length} de {sessions.data.length} sessões
          </span>
        )}
        {onNew && (
          <button class="btn btn-primary filters-action" onClick={onNew}>
            Nova sessão
          </button>
        )}
      </div>

      {sessions.loading && <Loading label="Carregando sessões…" />}
      {sessions.error && <ErrorBox message={sessions.error} onRetry={sessions.reload} />}
      {sessions.data && sessions.data.length === 0 && (
        <Empty title="Nenhuma sessão ainda">
          Sessões lançadas aqui e as importadas das CLIs aparecem nesta lista.
        </Empty>
      )}
      {sessions.data && sessions.data.length > 0 && shown.length === 0 && (
        <Empty title="Nenhuma sessão com esses filtros">
          {filtered && (
            <button
              class="btn btn-small"
              onClick={() => setFilters({ q: '', status: '', cli: '', ...(projectId ? {} : { project: '' }) })}
            >
              Limpar filtros
            </button>
          )}
        </Empty>
      )}
      {shown.length > 0 && (
        <table class="table sessions-table">
          <thead>
            <tr>
              <th scope="col">Sessão</th>
              <th scope="col">Status</th>
              {!projectId && <th scope="col">Projeto</th>}
              <th scope="col">Início</th>
              <th scope="col">Fim</th>
              <th scope="col">Contexto</th>
              <th scope="col">
                <span class="sr-only">Ações</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {shown.map((s) => (
              <tr key={s.id} data-session={s.id}>
                <td data-label="Sessão">
                  {/* An imported session has no terminal here: it opens at its transcript. */}
                  <Link href={s.mode === 'observed' ? `/historico/${s.id}` : `/sessoes/${s.id}`} class="row-title">
                    {sessionTitle(s)}
                  </Link>
                  <div class="muted small">
                    {s.title.trim() ? `${adapterName(s.adapter)} · ` : ''}
                    {s.mode === 'observed' ? 'importada' : 'lançada aqui'}
                    {s.title.trim() && (
                      <>
                        {' '}
                        · <code>{shortId(s.id)}</code>
                      </>
                    )}
                  </div>
                  {s.launch_error && <div class="row-error small">Falha ao iniciar: {s.launch_error}</div>}
                </td>
                <td data-label="Status">
                  <StatusBadge status={displayStatus(s)} />
                </td>
                {!projectId && (
                  <td data-label="Projeto">
                    {s.project_id ? (
                      <Link href={`/projetos/${s.project_id}`}>{names.get(s.project_id) ?? 'Projeto'}</Link>
                    ) : (
                      <span class="muted">Sem projeto</span>
                    )}
                  </td>
                )}
                {/* The CLI's own dates when it recorded them (imported sessions). */}
                <td data-label="Início" class="nowrap">
                  {formatDateTime(sessionDates(s).start)}
                </td>
                <td data-label="Fim" class="nowrap">
                  {formatDateTime(sessionDates(s).updated)}
                </td>
                <td data-label="Contexto">
                  <ContextBar used={s.context_used} limit={s.context_limit} compact />
                </td>
                <td class="row-actions">
                  <button class="btn btn-small" onClick={() => setClassifying(s)}>
                    Classificar
                  </button>
                  {!s.project_id && (
                    <button class="btn btn-small" onClick={() => setPromoting(s)}>
                      Promover a projeto
                    </button>
                  )}
                  {canDelete(s) && (
                    <button
                      class="btn btn-small btn-danger-outline"
                      aria-label={`Excluir ${sessionTitle(s)}`}
                      onClick={() => setDeleting(s)}
                    >
                      Excluir
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {classifying && (
        <ClassifyDialog
          session={classifying}
          projects={projects.data ?? []}
          onClose={() => setClassifying(undefined)}
          onDone={() => {
            setClassifying(undefined);
            sessions.reload();
          }}
        />
      )}
      {promoting && <PromoteDialog session={promoting} onClose={() => setPromoting(undefined)} />}
      {deleting && (
        <DeleteSessionDialog
          session={deleting}
          onClose={() => setDeleting(undefined)}
          onDeleted={() => {
            setDeleting(undefined);
            sessions.reload();
          }}
        />
      )}
    </section>
  );
}

function ClassifyDialog({
  session,
  projects,
  onClose,
  onDone,
}: {
  session: Session;
  projects: Project[];
  onClose: () => void;
  onDone: () => void;
}) {
  const [target, setTarget] = useState(session.project_id || projects[0]?.id || '');
  const { busy, error, run } = useAction();
  const submit = async (e: Event) => {
    e.preventDefault();
    await run(async () => {
      await classifySession(session.id, target);
      notify({ kind: 'ok', title: 'Sessão classificada', text: `Agora pertence a ${projects.find((p) => p.id === target)?.name}.` });
      onDone();
    });
  };
  return (
    <Dialog title="Classificar sessão" onClose={onClose}>
      {projects.length === 0 ? (
        <p>
          Ainda não há projetos. <Link href="/projetos?novo=1">Crie um projeto</Link> ou promova a sessão a um projeto novo.
        </p>
      ) : (
        <form class="form" onSubmit={submit}>
          <p class="muted small">
            Sessão {sessionTitle(session)}{session.title.trim() ? ` (${shortId(session.id)})` : ''}.
          </p>
          <div class="field">
            <label for="cl-project">Projeto</label>
            <select id="cl-project" value={target} onChange={(e) => setTarget(e.currentTarget.value)}>
              <ProjectOptions projects={projects} />
            </select>
          </div>
          {error && <ErrorBox message={error} />}
          <FormActions onCancel={onClose} disabled={busy || !target}>
            Classificar
          </FormActions>
        </form>
      )}
    </Dialog>
  );
}

function PromoteDialog({ session, onClose }: { session: Session; onClose: () => void }) {
  const [name, setName] = useState(session.title);
  const [description, setDescription] = useState('');
  const { busy, error, setError, run } = useAction();
  const submit = async (e: Event) => {
    e.preventDefault();
    if (!name.trim()) {
      setError('Dê um nome ao novo projeto.');
      return;
    }
    await run(async () => {
      const p = await promoteSession(session.id, name.trim(), description.trim());
      notify({ kind: 'ok', title: 'Projeto criado', text: `A sessão agora pertence a ${p.name}.` });
      navigate(`/projetos/${p.id}`);
    });
  };
  return (
    <Dialog title="Promover a projeto" onClose={onClose}>
      <form class="form" onSubmit={submit}>
        <p class="muted small">Cria um projeto novo a partir desta sessão livre e a coloca nele.</p>
        <div class="field">
          <label for="pr-name">Nome do projeto</label>
          <input id="pr-name" value={name} onInput={(e) => setName(e.currentTarget.value)} autoFocus />
        </div>
        <div class="field">
          <label for="pr-desc">Descrição</label>
          <textarea id="pr-desc" rows={2} value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
        </div>
        {error && <ErrorBox message={error} />}
        <FormActions onCancel={onClose} disabled={busy}>
          Criar projeto
        </FormActions>
      </form>
    </Dialog>
  );
}
