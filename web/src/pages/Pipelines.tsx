// Pipelines of one project (chosen in the address, ?projeto=): a pipeline is
// a skill that chains other skills as ordered steps. The list, and an editor
// that creates and changes them with the server's own checks.
import { useEffect, useMemo, useState } from 'preact/hooks';
import {
  createPipeline,
  listPipelines,
  listProjects,
  listSkills,
  updatePipeline,
  type PipelineStep,
  type Skill,
} from '../api';
import { FormActions } from '../components/FormActions';
import { Link } from '../components/Link';
import { PageFrame } from '../components/PageFrame';
import { Empty, ErrorBox, Loading } from '../components/States';
import { EV, SKILL_EVENTS } from '../eventCatalog';
import { useLiveReload } from '../events';
import { formatRelative } from '../lib/format';
import { notify } from '../lib/notices';
import { emptyStep, isPipeline, moveStep, pipelineSteps, validatePipeline } from '../lib/skills';
import { useAction } from '../lib/useAction';
import { useAsync } from '../lib/useAsync';
import { setSearchParam, useLeaveGuard, useSearchParam } from '../router';
import '../skills.css';
import type { PageProps } from './types';
import { ProjectOptions } from '../components/ProjectOptions';

export function Pipelines({ page }: PageProps) {
  const projects = useAsync(listProjects, []);
  const chosen = useSearchParam('projeto');
  // Without a choice in the address, the first project.
  const projectId = chosen || projects.data?.[0]?.id || '';
  useLiveReload([EV.projectDeleted], projects.reload);

  return (
    <PageFrame page={page}>
      {projects.loading && <Loading label="Carregando projetos…" />}
      {projects.error && <ErrorBox message={projects.error} onRetry={projects.reload} />}
      {projects.data && projects.data.length === 0 && (
        <Empty
          title="Nenhum projeto ainda"
          actions={
            <Link class="btn btn-primary" href="/projetos?novo=1">
              Criar projeto
            </Link>
          }
        >
          Uma pipeline encadeia skills de um projeto; crie um projeto e suas skills primeiro.
        </Empty>
      )}
      {projects.data && projects.data.length > 0 && (
        <>
          <div class="filters" role="search" aria-label="Escolher projeto">
            <div class="field field-inline">
              <label for="pl-project">Projeto</label>
              <select id="pl-project" value={projectId} onChange={(e) => setSearchParam('projeto', e.currentTarget.value)}>
                {!projects.data.some((p) => p.id === projectId) && <option value={projectId}>{projectId}</option>}
                <ProjectOptions projects={projects.data} />
              </select>
            </div>
          </div>
          {projectId && <ProjectPipelines key={projectId} projectId={projectId} />}
        </>
      )}
    </PageFrame>
  );
}

function ProjectPipelines({ projectId }: { projectId: string }) {
  const skills = useAsync(() => listSkills(projectId), [projectId]);
  const pipelines = useAsync(() => listPipelines(projectId), [projectId]);
  // The pipeline being edited, 'new' for one being created.
  const [editing, setEditing] = useState<Skill | 'new' | undefined>();
  const reload = () => {
    skills.reload();
    pipelines.reload();
  };
  useLiveReload(SKILL_EVENTS, reload, (e) =>
    e.type === EV.skillSaved || e.type === EV.skillDeleted
      ? e.payload.project_id === projectId
      : (skills.data ?? []).some((k) => k.id === e.payload.skill_id),
  );
  const names = useMemo(() => new Map((skills.data ?? []).map((k) => [k.id, k.name || k.slug])), [skills.data]);
  // Steps chain ordinary skills; a pipeline is never a step.
  const choices = useMemo(() => (skills.data ?? []).filter((k) => !isPipeline(k)), [skills.data]);
  const list = pipelines.data ?? [];

  return (
    <section aria-labelledby="pl-title" class="pipelines">
      <div class="section-head">
        <h2 id="pl-title">Pipelines do projeto</h2>
        {!editing && (
          <button class="btn btn-primary" onClick={() => setEditing('new')}>
            Nova pipeline
          </button>
        )}
      </div>
      {editing && (
        <PipelineEditor
          key={editing === 'new' ? 'new' : editing.id}
          projectId={projectId}
          pipeline={editing === 'new' ? undefined : editing}
          choices={choices}
          names={names}
          onClose={() => setEditing(undefined)}
          onSaved={() => {
            setEditing(undefined);
            reload();
          }}
        />
      )}
      {pipelines.loading && <Loading label="Carregando pipelines…" />}
      {pipelines.error && <ErrorBox message={pipelines.error} onRetry={pipelines.reload} />}
      {pipelines.data && list.length === 0 && !editing && (
        <Empty title="Nenhuma pipeline neste projeto">
          Uma pipeline encadeia duas ou mais skills em ordem, com uma nota, as entradas e as credenciais de cada etapa; o
          agente segue uma etapa depois da outra.
        </Empty>
      )}
      {list.length > 0 && (
        <ul class="cards" aria-label="Pipelines">
          {list.map((p) => {
            const steps = pipelineSteps(p) ?? [];
            return (
              <li class="card" key={p.id}>
                <div class="card-row">
                  <h3 class="card-title">
                    <Link href={`/projetos/${projectId}/skills/${p.id}`}>{p.name || p.slug}</Link>
                  </h3>
                  <div class="card-actions">
                    <button
                      class="btn btn-small"
                      disabled={!!editing}
                      onClick={() => setEditing(p)}
                      aria-label={`Editar ${p.name || p.slug}`}
                    >
                      Editar
                    </button>
                  </div>
                </div>
                <ol class="pl-chain small" aria-label={`Etapas de ${p.name || p.slug}`}>
                  {steps.map((s, i) => (
                    <li key={i}>{names.get(s.skill_id) ?? s.skill_id}</li>
                  ))}
                </ol>
                <div class="card-foot small muted">
                  <span>{steps.length === 1 ? '1 etapa' : `${steps.length} etapas`}</span>
                  <span>atualizada {formatRelative(p.updated_at)}</span>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

function PipelineEditor({
  projectId,
  pipeline,
  choices,
  names,
  onClose,
  onSaved,
}: {
  projectId: string;
  pipeline?: Skill;
  choices: Skill[];
  names: Map<string, string>;
  onClose: () => void;
  onSaved: () => void;
}) {
  const initial = useMemo(
    () => ({
      name: pipeline?.name ?? '',
      steps: pipeline ? (pipelineSteps(pipeline) ?? []) : [emptyStep(), emptyStep()],
    }),
    [pipeline?.id],
  );
  const [name, setName] = useState(initial.name);
  const [steps, setSteps] = useState<PipelineStep[]>(initial.steps);
  const { busy, error, setError, run } = useAction();
  const dirty = name !== initial.name || JSON.stringify(steps) !== JSON.stringify(initial.steps);
  useLeaveGuard(dirty ? 'A pipeline tem alterações não salvas. Sair mesmo assim?' : undefined);
  const titleId = 'pl-editor-title';

  // Focus the editor when it opens, so keyboard users land in it.
  useEffect(() => document.getElementById('pl-name')?.focus(), []);

  const change = (i: number, patch: Partial<PipelineStep>) =>
    setSteps((all) => all.map((s, j) => (j === i ? { ...s, ...patch } : s)));
  const move = (i: number, delta: number) => {
    setSteps((all) => moveStep(all, i, delta));
    requestAnimationFrame(() => document.getElementById(`pl-step-${i + delta}-skill`)?.focus());
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    const clean = steps.map((s) => ({ ...s, skill_id: s.skill_id.trim() }));
    const problem = validatePipeline(name, clean);
    if (problem) {
      setError(problem);
      return;
    }
    await run(async () => {
      if (pipeline) await updatePipeline(pipeline.id, name.trim(), clean);
      else await createPipeline(projectId, name.trim(), clean);
      notify({ kind: 'ok', title: pipeline ? 'Pipeline salva' : 'Pipeline criada', text: name.trim() });
      onSaved();
    });
  };

  return (
    <form class="panel form pl-editor" onSubmit={submit} aria-labelledby={titleId} noValidate>
      <h3 id={titleId}>{pipeline ? `Editar ${pipeline.name || pipeline.slug}` : 'Nova pipeline'}</h3>
      <div class="field">
        <label for="pl-name">Nome da pipeline</label>
        <input id="pl-name" value={name} onInput={(e) => setName(e.currentTarget.value)} required />
      </div>
      {choices.length === 0 && (
        <p class="hint hint-note">Este projeto ainda não tem skills para encadear: crie algumas na aba Skills do projeto.</p>
      )}
      <ol class="pl-steps" aria-label="Etapas">
        {steps.map((s, i) => {
          const id = `pl-step-${i}`;
          const known = choices.some((k) => k.id === s.skill_id);
          return (
            <li key={i} class="pl-step">
              <fieldset>
                <legend>Etapa {i + 1}</legend>
                <div class="pl-step-grid">
                  <div class="field">
                    <label for={`${id}-skill`}>Skill</label>
                    <select id={`${id}-skill`} value={s.skill_id} onChange={(e) => change(i, { skill_id: e.currentTarget.value })}>
                      <option value="">Escolha uma skill…</option>
                      {!known && s.skill_id && <option value={s.skill_id}>{names.get(s.skill_id) ?? s.skill_id}</option>}
                      {choices
                        .filter((k) => k.id !== pipeline?.id)
                        .map((k) => (
                          <option key={k.id} value={k.id}>
                            {k.name || k.slug}
                          </option>
                        ))}
                    </select>
                  </div>
                  <div class="field">
                    <label for={`${id}-inputs`}>Entradas</label>
                    <input id={`${id}-inputs`} value={s.inputs} onInput={(e) => change(i, { inputs: e.currentTarget.value })} />
                  </div>
                  <div class="field">
                    <label for={`${id}-credentials`}>Credenciais</label>
                    <input
                      id={`${id}-credentials`}
                      value={s.credentials}
                      placeholder="nomes de segredos, se houver"
                      onInput={(e) => change(i, { credentials: e.currentTarget.value })}
                    />
                  </div>
                  <div class="field pl-note">
                    <label for={`${id}-note`}>Nota</label>
                    <textarea id={`${id}-note`} rows={2} value={s.note} onInput={(e) => change(i, { note: e.currentTarget.value })} />
                  </div>
                </div>
                <div class="version-actions">
                  <button type="button" class="btn btn-small" disabled={i === 0} onClick={() => move(i, -1)} aria-label={`Mover etapa ${i + 1} para cima`}>
                    ↑ Subir
                  </button>
                  <button
                    type="button"
                    class="btn btn-small"
                    disabled={i === steps.length - 1}
                    onClick={() => move(i, 1)}
                    aria-label={`Mover etapa ${i + 1} para baixo`}
                  >
                    ↓ Descer
                  </button>
                  <button
                    type="button"
                    class="btn btn-small btn-danger-outline"
                    onClick={() => setSteps((all) => all.filter((_, j) => j !== i))}
                    aria-label={`Remover etapa ${i + 1}`}
                  >
                    Remover
                  </button>
                </div>
              </fieldset>
            </li>
          );
        })}
      </ol>
      <div>
        <button type="button" class="btn" onClick={() => setSteps((all) => [...all, emptyStep()])}>
          Adicionar etapa
        </button>
      </div>
      {error && <ErrorBox message={error} />}
      <FormActions onCancel={onClose} disabled={busy}>
        {busy ? 'Salvando…' : pipeline ? 'Salvar pipeline' : 'Criar pipeline'}
      </FormActions>
    </form>
  );
}
