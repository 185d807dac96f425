// One project: its details and directories, and tabs for memory, skills and sessions.
import { useAction } from '../lib/useAction';
import { useState } from 'preact/hooks';
import { addProjectDirs, ApiError, deleteProject, getProject, removeProjectDir, updateProject, type Project } from '../api';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Dialog } from '../components/Dialog';
import { DirPicker } from '../components/DirPicker';
import { lazy } from '../components/Lazy';
import { Link } from '../components/Link';
import { NewSessionDialog } from '../components/NewSessionDialog';
import { SessionList } from '../components/SessionList';
import { Empty, ErrorBox, Loading } from '../components/States';
import { EV } from '../eventCatalog';
import { useEvent, useLiveReload } from '../events';
import { formatDateTime } from '../lib/format';
import { notify } from '../lib/notices';
import { secretsHref } from '../lib/secrets';
import { useAsync } from '../lib/useAsync';
import { navigate } from '../router';
import { ProjectMemory } from './ProjectMemory';
import { ProjectSkills } from './ProjectSkills';
import { FormActions } from '../components/FormActions';

const TABS = [
  { id: '', label: 'Memória' },
  { id: 'skills', label: 'Skills' },
  { id: 'sessoes', label: 'Sessões' },
];

// A skill's own page, loaded the first time one is opened.
const SkillDetail = lazy<{ projectId: string; skillId: string }>(() => import('./SkillDetail').then((m) => m.SkillDetail));

// `item` is the segment below the tab: the id of a skill under "skills".
export function ProjectDetail({ id, tab, item = '' }: { id: string; tab: string; item?: string }) {
  if (tab === 'skills' && item) return <SkillDetail projectId={id} skillId={item} />;
  return <ProjectPage id={id} tab={tab} />;
}

function ProjectPage({ id, tab }: { id: string; tab: string }) {
  const project = useAsync(() => getProject(id), [id]);
  const [editing, setEditing] = useState(false);
  const [launching, setLaunching] = useState(false);
  const [addingDirs, setAddingDirs] = useState(false);
  const [deleting, setDeleting] = useState(false);
  // The directory the user asked to take out of the project.
  const [removingDir, setRemovingDir] = useState<string | undefined>();
  // Deleted elsewhere (another tab, an agent) while shown here.
  const [gone, setGone] = useState(false);
  useEvent([EV.projectDeleted], (e) => e.payload.project_id === id && setGone(true));
  // Sessions change project when directories come or go, here or in another
  // window: the directories shown follow (the sessions tab follows by itself).
  useLiveReload([EV.sessionsAttached], project.reload);
  const current = TABS.find((t) => t.id === tab) ?? TABS[0];
  const p = project.data;

  const onTabKey = (e: KeyboardEvent) => {
    const i = TABS.indexOf(current);
    const next = e.key === 'ArrowRight' ? (i + 1) % TABS.length : e.key === 'ArrowLeft' ? (i + TABS.length - 1) % TABS.length : -1;
    if (next < 0) return;
    e.preventDefault();
    // The tabs stay mounted across the change, so focus can move at once
    // (waiting for a frame left it behind when frames were slow).
    document.getElementById(`tab-${TABS[next].id || 'memoria'}`)?.focus();
    navigate(`/projetos/${id}${TABS[next].id ? '/' + TABS[next].id : ''}`);
  };

  return (
    <section class="page" aria-labelledby="page-title">
      <nav class="crumbs page-crumbs" aria-label="Trilha">
        <Link href="/projetos">Projetos</Link>
        <span class="crumb-sep" aria-hidden="true">/</span>
        <span aria-current="page">{p?.name ?? '…'}</span>
      </nav>
      {project.loading && <Loading label="Carregando projeto…" />}
      {project.error && <ErrorBox message={project.error} onRetry={project.reload} />}
      {p && gone && (
        <>
          <h1 id="page-title">{p.name}</h1>
          <Empty
            title="Este projeto foi excluído"
            actions={
              <Link class="btn btn-primary" href="/projetos">
                Ver projetos
              </Link>
            }
          >
            Ele foi excluído em outra janela ou por outro cliente do Kelvra.
          </Empty>
        </>
      )}
      {p && !gone && (
        <>
          {editing ? (
            <EditProject
              project={p}
              onDone={(saved) => {
                if (saved) project.setData({ ...p, ...saved });
                setEditing(false);
              }}
            />
          ) : (
            <header class="page-head">
              <div>
                <h1 id="page-title">{p.name}</h1>
                <p class="muted">{p.description || 'Sem descrição.'}</p>
              </div>
              <div class="actions">
                <Link class="btn" href={secretsHref(p.id)}>
                  Segredos
                </Link>
                <button class="btn" onClick={() => setEditing(true)}>
                  Editar projeto
                </button>
                <button class="btn btn-danger-outline" onClick={() => setDeleting(true)}>
                  Excluir projeto
                </button>
                <button class="btn btn-primary" onClick={() => setLaunching(true)}>
                  Nova sessão
                </button>
              </div>
            </header>
          )}
          <div class="project-meta">
            <div>
              <div class="meta-head">
                <h2 class="eyebrow">Diretórios</h2>
                <button class="btn btn-small" onClick={() => setAddingDirs(true)}>
                  Adicionar diretórios
                </button>
              </div>
              {p.dirs.length === 0 ? (
                <p class="muted small">Nenhum diretório neste projeto.</p>
              ) : (
                <ul class="chips" aria-label="Diretórios do projeto">
                  {p.dirs.map((d) => (
                    <li class="chip chip-dir" key={d}>
                      <span title={d}>{d}</span>
                      <button
                        type="button"
                        class="icon-btn"
                        aria-label={`Remover ${d} do projeto`}
                        title="Remover do projeto"
                        onClick={() => setRemovingDir(d)}
                      >
                        ×
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </div>
            <dl class="facts small">
              <div>
                <dt>Identificador</dt>
                <dd>
                  <code>{p.slug}</code>
                </dd>
              </div>
              <div>
                <dt>Criado em</dt>
                <dd>{formatDateTime(p.created_at)}</dd>
              </div>
              <div>
                <dt>Atualizado em</dt>
                <dd>{formatDateTime(p.updated_at)}</dd>
              </div>
            </dl>
          </div>

          <div class="tabs" role="tablist" aria-label="Seções do projeto" onKeyDown={onTabKey}>
            {TABS.map((t) => (
              <a
                key={t.id}
                id={`tab-${t.id || 'memoria'}`}
                role="tab"
                href={`/projetos/${id}${t.id ? '/' + t.id : ''}`}
                aria-selected={t === current}
                tabIndex={t === current ? 0 : -1}
                class={`tab ${t === current ? 'tab-active' : ''}`}
                onClick={(e) => {
                  e.preventDefault();
                  navigate(`/projetos/${id}${t.id ? '/' + t.id : ''}`);
                }}
              >
                {t.label}
              </a>
            ))}
          </div>
          <div role="tabpanel" aria-labelledby={`tab-${current.id || 'memoria'}`} class="tabpanel">
            {current.id === '' && <ProjectMemory projectId={p.id} />}
            {current.id === 'skills' && <ProjectSkills projectId={p.id} />}
            {current.id === 'sessoes' && (
              <SessionList projectId={p.id} onNew={() => setLaunching(true)} />
            )}
          </div>
          {deleting && (
            <ConfirmDialog
              title="Excluir projeto"
              confirmLabel="Excluir projeto"
              busyLabel="Excluindo…"
              onClose={() => setDeleting(false)}
              onConfirm={async () => {
                await deleteProject(p.id);
                notify({ kind: 'ok', title: 'Projeto excluído', text: p.name });
                // Unsaved memory edits go with the project: no question.
                navigate('/projetos', { force: true });
              }}
            >
              <DeleteProjectText project={p} />
            </ConfirmDialog>
          )}
          {removingDir !== undefined && (
            <ConfirmDialog
              title="Remover diretório"
              confirmLabel="Remover diretório"
              busyLabel="Removendo…"
              onClose={() => setRemovingDir(undefined)}
              onConfirm={async () => {
                try {
                  const saved = await removeProjectDir(p.id, removingDir);
                  project.setData(saved);
                  notify({ kind: 'ok', title: 'Diretório removido', text: removingDir });
                  setRemovingDir(undefined);
                } catch (e) {
                  // Removed meanwhile elsewhere: show the directories as they are now.
                  if (e instanceof ApiError && e.status === 404) project.reload();
                  throw e;
                }
              }}
            >
              <RemoveDirText project={p} dir={removingDir} />
            </ConfirmDialog>
          )}
          {launching && <NewSessionDialog project={p} onClose={() => setLaunching(false)} />}
          {addingDirs && (
            <AddDirsDialog
              project={p}
              onClose={() => setAddingDirs(false)}
              onSaved={(saved) => {
                project.setData(saved);
                setAddingDirs(false);
              }}
            />
          )}
        </>
      )}
    </section>
  );
}

// What deleting a project takes with it and what it leaves.
function DeleteProjectText({ project }: { project: Project }) {
  const dirs = project.dirs.length;
  return (
    <>
      <p>
        Excluir o projeto <strong>{project.name}</strong>? Isto não pode ser desfeito.
      </p>
      <ul class="confirm-list">
        <li>Vão embora: todas as versões da memória, as skills e o espaço de trabalho de links do projeto.</li>
        <li>
          {dirs === 0
            ? 'Suas pastas não são tocadas.'
            : dirs === 1
              ? 'Sua pasta ligada ao projeto não é tocada: nada é apagado dela.'
              : `Suas ${dirs} pastas ligadas ao projeto não são tocadas: nada é apagado delas.`}
        </li>
        <li>As sessões do projeto continuam na lista, sem projeto.</li>
      </ul>
    </>
  );
}

// What taking a directory out of a project does and what it leaves.
function RemoveDirText({ project, dir }: { project: Project; dir: string }) {
  return (
    <>
      <p>
        Remover <code>{dir}</code> do projeto <strong>{project.name}</strong>?
      </p>
      <ul class="confirm-list">
        <li>A pasta não é tocada: nada é apagado dela.</li>
        <li>
          As sessões importadas que rodaram nela saem do projeto; vão para outro projeto que tenha a pasta, ou ficam sem
          projeto.
        </li>
        <li>As próximas sessões do projeto não a verão no espaço de trabalho.</li>
      </ul>
    </>
  );
}

function EditProject({ project, onDone }: { project: Project; onDone: (saved?: Partial<Project>) => void }) {
  const [name, setName] = useState(project.name);
  const [description, setDescription] = useState(project.description);
  const { busy, error, run } = useAction();
  const submit = async (e: Event) => {
    e.preventDefault();
    await run(async () => {
      await updateProject(project.id, { name: name.trim(), description: description.trim() });
      onDone({ name: name.trim(), description: description.trim(), updated_at: Date.now() });
    });
  };
  return (
    <form class="form panel edit-project" onSubmit={submit} aria-label="Editar projeto">
      <h1 id="page-title" class="sr-only">
        {project.name}
      </h1>
      <div class="field">
        <label for="ep-name">Nome</label>
        <input id="ep-name" value={name} onInput={(e) => setName(e.currentTarget.value)} autoFocus />
      </div>
      <div class="field">
        <label for="ep-desc">Descrição</label>
        <textarea id="ep-desc" rows={2} value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
      </div>
      {error && <ErrorBox message={error} />}
      <FormActions onCancel={() => onDone()} disabled={busy}>
        {busy ? 'Salvando…' : 'Salvar'}
      </FormActions>
    </form>
  );
}

function AddDirsDialog({
  project,
  onClose,
  onSaved,
}: {
  project: Project;
  onClose: () => void;
  onSaved: (p: Project) => void;
}) {
  const [dirs, setDirs] = useState<string[]>([]);
  const { busy, error, run } = useAction();
  const submit = async (e: Event) => {
    e.preventDefault();
    await run(async () => {
      const saved = await addProjectDirs(project.id, dirs);
      notify({ kind: 'ok', title: dirs.length === 1 ? 'Diretório adicionado' : 'Diretórios adicionados' });
      onSaved(saved);
    });
  };
  return (
    <Dialog title={`Adicionar diretórios a ${project.name}`} onClose={onClose} wide>
      <form class="form" onSubmit={submit}>
        <p class="hint">As próximas sessões do projeto verão estes diretórios no espaço de trabalho.</p>
        <DirPicker selected={dirs} onChange={setDirs} locked={project.dirs} />
        {error && <ErrorBox message={error} />}
        <FormActions onCancel={onClose} disabled={busy || dirs.length === 0}>
          {busy ? 'Adicionando…' : dirs.length > 1 ? `Adicionar ${dirs.length} diretórios` : 'Adicionar'}
        </FormActions>
      </form>
    </Dialog>
  );
}
