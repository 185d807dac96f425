// Sessions with adapter, status, project, times and context use; filters by
// project and status; classify into a project and promote to a new project.
import { useAction } from '../lib/useAction';
import { useMemo, useState } from 'preact/hooks';
import { classifySession, listProjects, listSessions, promoteSession, type Project, type Session } from '../api';
import { EV } from '../eventCatalog';
import { useEvent, useLiveReload } from '../events';
import { adapterName, formatDateTime, shortId, STATUS_NAMES } from '../lib/format';
import { notify } from '../lib/notices';
import { applyContext, SESSION_LIST_EVENTS } from '../lib/sessionsLive';
import { useAsync } from '../lib/useAsync';
import { navigate } from '../router';
import { ContextBar } from './ContextBar';
import { Dialog } from './Dialog';
import { Link } from './Link';
import { Empty, ErrorBox, Loading } from './States';
import { StatusBadge } from './StatusBadge';

const NO_PROJECT = '_none';

export function filterSessions(list: Session[], project: string, status: string): Session[] {
  return list.filter(
    (s) =>
      (!project || (project === NO_PROJECT ? !s.project_id : s.project_id === project)) &&
      (!status || s.status === status),
  );
}

export function SessionList({ projectId, onNew }: { projectId?: string; onNew?: () => void }) {
  const sessions = useAsync(() => listSessions(projectId), [projectId]);
  const projects = useAsync(listProjects, []);
  const [project, setProject] = useState('');
  const [status, setStatus] = useState('');
  const [classifying, setClassifying] = useState<Session | undefined>();
  const [promoting, setPromoting] = useState<Session | undefined>();

  useLiveReload([...SESSION_LIST_EVENTS], () => {
    sessions.reload();
    projects.reload();
  });
  useEvent([EV.sessionContext], (e) => sessions.data && sessions.setData(applyContext(sessions.data, e)));

  const names = useMemo(() => new Map((projects.data ?? []).map((p) => [p.id, p.name])), [projects.data]);
  const shown = useMemo(
    () => filterSessions(sessions.data ?? [], projectId ? '' : project, status),
    [sessions.data, project, status, projectId],
  );

  return (
    <section class="session-list" aria-label="Lista de sessões">
      <div class="filters">
        {!projectId && (
          <div class="field field-inline">
            <label for="f-project">Projeto</label>
            <select id="f-project" value={project} onChange={(e) => setProject(e.currentTarget.value)}>
              <option value="">Todos</option>
              <option value={NO_PROJECT}>Sem projeto</option>
              {(projects.data ?? []).map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
          </div>
        )}
        <div class="field field-inline">
          <label for="f-status">Status</label>
          <select id="f-status" value={status} onChange={(e) => setStatus(e.currentTarget.value)}>
            <option value="">Todos</option>
            {Object.entries(STATUS_NAMES).map(([k, v]) => (
              <option key={k} value={k}>
                {v}
              </option>
            ))}
          </select>
        </div>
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
        <Empty title="Nenhuma sessão com esses filtros" />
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
                  <Link href={`/sessoes/${s.id}`} class="row-title">
                    {s.title || adapterName(s.adapter)}
                  </Link>
                  <div class="muted small">
                    {s.title ? `${adapterName(s.adapter)} · ` : ''}
                    {s.mode === 'observed' ? 'importada' : 'lançada aqui'} · <code>{shortId(s.id)}</code>
                  </div>
                  {s.launch_error && <div class="row-error small">Falha ao iniciar: {s.launch_error}</div>}
                </td>
                <td data-label="Status">
                  <StatusBadge status={s.status} />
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
                <td data-label="Início" class="nowrap">
                  {formatDateTime(s.started_at)}
                </td>
                <td data-label="Fim" class="nowrap">
                  {formatDateTime(s.ended_at)}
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
            Sessão {session.title || adapterName(session.adapter)} ({shortId(session.id)}).
          </p>
          <div class="field">
            <label for="cl-project">Projeto</label>
            <select id="cl-project" value={target} onChange={(e) => setTarget(e.currentTarget.value)}>
              {projects.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
          </div>
          {error && <ErrorBox message={error} />}
          <div class="form-actions">
            <button type="button" class="btn" onClick={onClose}>
              Cancelar
            </button>
            <button type="submit" class="btn btn-primary" disabled={busy || !target}>
              Classificar
            </button>
          </div>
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
        <div class="form-actions">
          <button type="button" class="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="submit" class="btn btn-primary" disabled={busy}>
            Criar projeto
          </button>
        </div>
      </form>
    </Dialog>
  );
}
