// The project list with creation, and (below /projetos/{id}) one project.
import { useAction } from '../lib/useAction';
import { PageFrame } from '../components/PageFrame';
import { useState } from 'preact/hooks';
import { createProject, listProjects } from '../api';
import { Dialog } from '../components/Dialog';
import { DirPicker } from '../components/DirPicker';
import { Link } from '../components/Link';
import { Empty, ErrorBox, Loading } from '../components/States';
import { EV } from '../eventCatalog';
import { useLiveReload } from '../events';
import { formatRelative } from '../lib/format';
import { matchesQuery } from '../lib/textSearch';
import { useAsync } from '../lib/useAsync';
import { navigate, setSearchParam, useSearchParam } from '../router';
import type { PageProps } from './types';
import { ProjectDetail } from './ProjectDetail';
import { FormActions } from '../components/FormActions';

export function Projects(props: PageProps) {
  if (props.rest.length > 0)
    return <ProjectDetail id={props.rest[0]} tab={props.rest[1] ?? ''} item={props.rest[2] ?? ''} />;
  return <ProjectList {...props} />;
}

function ProjectList({ page }: PageProps) {
  const projects = useAsync(listProjects, []);
  const creating = useSearchParam('novo') === '1';
  const [filter, setFilter] = useState('');
  useLiveReload([EV.sessionClassified, EV.projectCreated, EV.projectUpdated, EV.projectDeleted], projects.reload);
  const shown = (projects.data ?? []).filter((p) => matchesQuery(p.name, filter));

  return (
    <PageFrame
      page={page}
      actions={
        <>
          <button class="btn btn-primary" onClick={() => setSearchParam('novo', '1')}>
            Novo projeto
          </button>
        </>
      }
    >
      {projects.loading && <Loading />}
      {projects.error && <ErrorBox message={projects.error} onRetry={projects.reload} />}
      {projects.data && projects.data.length === 0 && (
        <Empty
          title="Nenhum projeto ainda"
          actions={
            <button class="btn btn-primary" onClick={() => setSearchParam('novo', '1')}>
              Criar projeto
            </button>
          }
        >
          Crie um projeto com os diretórios em que você trabalha; cada sessão lançada nele recebe a memória do projeto.
        </Empty>
      )}
      {projects.data && projects.data.length > 0 && (
        <div class="filters" role="search" aria-label="Filtrar projetos">
          <div class="field field-inline filter-field">
            <label for="projects-filter">Nome</label>
            <input
              id="projects-filter"
              type="search"
              data-filter-input
              value={filter}
              onInput={(e) => setFilter(e.currentTarget.value)}
              placeholder="Filtrar projetos por nome"
              aria-keyshortcuts="/ Control+K"
            />
          </div>
          <span class="muted small filters-count" aria-live="polite">
            {filter.trim()
              ? `${shown.length} de ${projects.data.length}`
              : projects.data.length === 1
                ? '1 projeto'
                : `${projects.data.length} projetos`}
          </span>
        </div>
      )}
      {projects.data && projects.data.length > 0 && shown.length === 0 && (
        <Empty
          title={`Nenhum projeto com “${filter.trim()}” no nome`}
          actions={
            <button class="btn" onClick={() => setFilter('')}>
              Limpar filtro
            </button>
          }
        />
      )}
      {shown.length > 0 && (
        <ul class="cards" aria-label="Projetos">
          {shown.map((p) => (
            <li class="card" key={p.id}>
              <h2 class="card-title">
                <Link href={`/projetos/${p.id}`}>{p.name}</Link>
              </h2>
              <p class="muted clamp-2">{p.description || 'Sem descrição.'}</p>
              <div class="card-foot small muted">
                <span>{p.dirs.length === 1 ? '1 diretório' : `${p.dirs.length} diretórios`}</span>
                <span>atualizado {formatRelative(p.updated_at)}</span>
              </div>
            </li>
          ))}
        </ul>
      )}
      {creating && <NewProjectDialog onClose={() => setSearchParam('novo', '')} />}
    </PageFrame>
  );
}

function NewProjectDialog({ onClose }: { onClose: () => void }) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [dirs, setDirs] = useState<string[]>([]);
  const { busy, error, setError, run } = useAction();

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!name.trim()) {
      setError('Dê um nome ao projeto.');
      return;
    }
    await run(async () => {
      const p = await createProject({ name: name.trim(), description: description.trim(), dirs });
      navigate(`/projetos/${p.id}`);
    });
  };

  return (
    <Dialog title="Novo projeto" onClose={onClose} wide>
      <form class="form" onSubmit={submit}>
        <div class="field">
          <label for="np-name">Nome</label>
          <input id="np-name" value={name} onInput={(e) => setName(e.currentTarget.value)} required autoFocus />
        </div>
        <div class="field">
          <label for="np-desc">Descrição</label>
          <textarea
            id="np-desc"
            rows={2}
            value={description}
            onInput={(e) => setDescription(e.currentTarget.value)}
            placeholder="Para que serve este projeto (opcional)"
          />
        </div>
        <fieldset class="field">
          <legend>Diretórios</legend>
          <DirPicker selected={dirs} onChange={setDirs} />
        </fieldset>
        {error && <ErrorBox message={error} />}
        <FormActions onCancel={onClose} disabled={busy}>
          {busy ? 'Criando…' : 'Criar projeto'}
        </FormActions>
      </form>
    </Dialog>
  );
}
