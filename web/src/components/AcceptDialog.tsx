// Accepting a suggestion: shows what will change before it changes (the text
// appended to the memory, the diff of a skill, the new skill or project),
// lets the user edit the title and the content, and asks for a project when
// the suggestion has none. The server's refusal is shown in place.
import { useMemo, useState } from 'preact/hooks';
import { acceptSuggestion, ApiError, getMemory, listSkills, type AcceptChanges, type Project, type Suggestion } from '../api';
import { useAction } from '../lib/useAction';
import { useAsync } from '../lib/useAsync';
import {
  appendedMemory,
  needsProject,
  parsePayload,
  payloadList,
  payloadString,
  previewKind,
  projectSeedMemory,
  typeLabel,
  withContent,
  type Payload,
} from '../lib/suggestions';
import { Dialog } from './Dialog';
import { LineDiff } from './LineDiff';
import { Markdown } from './Markdown';
import { ErrorBox, Loading } from './States';
import { FormActions } from './FormActions';
import { ProjectOptions } from './ProjectOptions';

const EFFECT: Record<string, string> = {
  memory: 'O texto abaixo é acrescentado ao fim da memória do projeto, como uma nova versão.',
  'skill-diff': 'O conteúdo da skill passa a ser o texto abaixo.',
  'skill-new': 'Uma nova skill é criada no projeto.',
  project: 'Um novo projeto é criado com estes dados.',
  raw: 'Aplica a sugestão como foi recebida.',
};

export function AcceptDialog({
  suggestion: s,
  projects,
  onClose,
  onAccepted,
}: {
  suggestion: Suggestion;
  projects: Project[];
  onClose: () => void;
  onAccepted: (rec: Suggestion) => void;
}) {
  const payload = useMemo(() => parsePayload(s.payload), [s.payload]);
  const kind = previewKind(s);
  const original = payloadString(payload, 'content');
  // Content is editable when the payload is an object and accepting uses it.
  const editable = payload !== undefined && (kind !== 'raw' || typeof payload.content === 'string');
  const [title, setTitle] = useState(s.title);
  const [content, setContent] = useState(original);
  const askProject = needsProject(s);
  const [picked, setPicked] = useState('');
  const projectId = s.project_id || picked;
  const { busy, error, setError, run } = useAction();

  const submit = async (e: Event) => {
    e.preventDefault();
    if (askProject && !picked) {
      setError('Escolha o projeto que recebe esta sugestão.');
      return;
    }
    const changes: AcceptChanges = {};
    if (title.trim() && title.trim() !== s.title) changes.title = title.trim();
    if (editable && content !== original) changes.payload = withContent(s.payload, content);
    if (askProject) changes.project_id = picked;
    await run(async () => onAccepted(await acceptSuggestion(s.id, changes)));
  };

  return (
    <Dialog title="Aceitar sugestão" onClose={onClose} wide>
      <form class="form accept-form" onSubmit={submit}>
        <p class="muted small accept-effect">
          <span class="badge">{typeLabel(s.type)}</span> {EFFECT[kind]}
        </p>
        <div class="field">
          <label for="acc-title">Título</label>
          <input id="acc-title" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
        </div>
        {askProject && (
          <div class="field">
            <label for="acc-project">Projeto</label>
            <select
              id="acc-project"
              value={picked}
              aria-required="true"
              aria-describedby="acc-project-hint"
              onChange={(e) => {
                setPicked(e.currentTarget.value);
                setError(undefined);
              }}
            >
              <option value="">Escolha um projeto…</option>
              <ProjectOptions projects={projects} />
            </select>
            <p id="acc-project-hint" class="hint">
              Esta sugestão chegou sem projeto: escolha onde ela será aplicada.
            </p>
          </div>
        )}
        {editable && (
          <div class="field">
            <label for="acc-content">Conteúdo (Markdown)</label>
            <textarea
              id="acc-content"
              class="code-input"
              rows={8}
              spellcheck={false}
              value={content}
              onInput={(e) => setContent(e.currentTarget.value)}
            />
          </div>
        )}
        {payload === undefined && (
          <p class="hint hint-note">O conteúdo desta sugestão não é um objeto JSON válido; ela é enviada como está.</p>
        )}
        <section class="accept-preview" aria-labelledby="acc-preview-title">
          <h3 id="acc-preview-title">O que muda</h3>
          <Preview suggestion={s} kind={kind} payload={payload} content={content} projectId={projectId} />
        </section>
        {error && <ErrorBox message={error} />}
        <FormActions onCancel={onClose} disabled={busy}>
          {busy ? 'Aceitando…' : 'Aceitar'}
        </FormActions>
      </form>
    </Dialog>
  );
}

function Preview({
  suggestion: s,
  kind,
  payload,
  content,
  projectId,
}: {
  suggestion: Suggestion;
  kind: ReturnType<typeof previewKind>;
  payload: Payload | undefined;
  content: string;
  projectId: string;
}) {
  switch (kind) {
    case 'memory':
      return projectId ? <MemoryPreview projectId={projectId} content={content} /> : <PickFirst />;
    case 'skill-diff':
      return <SkillDiff projectId={projectId} skillId={s.skill_id ?? ''} name={payloadString(payload, 'name')} content={content} />;
    case 'skill-new':
      return (
        <div class="accept-new">
          <p>
            Nova skill: <strong>{payloadString(payload, 'name') || s.title}</strong>
          </p>
          <Rendered source={content} />
        </div>
      );
    case 'project':
      return (
        <dl class="facts accept-facts">
          <dt>Nome</dt>
          <dd>{payloadString(payload, 'name') || <span class="muted">(sem nome)</span>}</dd>
          <dt>Descrição</dt>
          <dd>{payloadString(payload, 'description') || <span class="muted">Sem descrição</span>}</dd>
          <dt>Diretórios</dt>
          <dd>
            {payloadList(payload, 'dirs').length ? (
              <ul class="accept-dirs">
                {payloadList(payload, 'dirs').map((d) => (
                  <li key={d}>
                    <code>{d}</code>
                  </li>
                ))}
              </ul>
            ) : (
              <span class="muted">Nenhum</span>
            )}
          </dd>
          <dt>Memória inicial</dt>
          <dd>
            {projectSeedMemory(payloadString(payload, 'description'), content) ? (
              <Rendered source={projectSeedMemory(payloadString(payload, 'description'), content)} />
            ) : (
              <span class="muted">Vazia</span>
            )}
          </dd>
        </dl>
      );
    default:
      return <pre class="accept-raw">{payload ? JSON.stringify(payload, null, 2) : s.payload}</pre>;
  }
}

const PickFirst = () => <p class="muted">Escolha o projeto para ver o que muda nele.</p>;

function Rendered({ source }: { source: string }) {
  return <div class="preview-box">{source.trim() ? <Markdown source={source} /> : <p class="muted">Sem conteúdo.</p>}</div>;
}

function MemoryPreview({ projectId, content }: { projectId: string; content: string }) {
  // A project that never saved memory has none yet.
  const memory = useAsync(
    () => getMemory(projectId).then((m) => m.content, (e) => (e instanceof ApiError && e.status === 404 ? '' : Promise.reject(e))),
    [projectId],
  );
  if (memory.loading) return <Loading label="Carregando a memória atual…" />;
  if (memory.error) return <ErrorBox message={memory.error} onRetry={memory.reload} />;
  const current = memory.data ?? '';
  return (
    <>
      <p class="small muted">
        {current ? 'Trecho final da memória atual, com o texto acrescentado:' : 'A memória do projeto está vazia; este texto será o primeiro.'}
      </p>
      <LineDiff before={current} after={appendedMemory(current, content)} label="Memória depois de aceitar" />
    </>
  );
}

function SkillDiff({ projectId, skillId, name, content }: { projectId: string; skillId: string; name: string; content: string }) {
  // Without a project, the skill is looked for among all of them.
  const skills = useAsync(() => listSkills(projectId || undefined), [projectId]);
  if (skills.loading) return <Loading label="Carregando a skill…" />;
  if (skills.error) return <ErrorBox message={skills.error} onRetry={skills.reload} />;
  const skill = skills.data?.find((k) => k.id === skillId);
  if (!skill)
    return (
      <>
        <p class="hint hint-note">A skill desta sugestão não foi encontrada. Conteúdo proposto:</p>
        <Rendered source={content} />
      </>
    );
  return (
    <>
      <p class="small">
        Skill <strong>{skill.name}</strong>
        {name && name !== skill.name && (
          <>
            {' '}
            passa a se chamar <strong>{name}</strong>
          </>
        )}
        : conteúdo atual → proposto
      </p>
      <LineDiff before={skill.content} after={content} label={`Diferenças na skill ${skill.name}`} />
    </>
  );
}
