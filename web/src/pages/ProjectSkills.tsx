// Skills of a project: list with generation and policy, create, edit, delete
// and import from a SKILL.md; each skill links to its own page.
import { useAction } from '../lib/useAction';
import { useState } from 'preact/hooks';
import { createSkill, deleteSkill, importSkill, listSkills, updateSkill, type Skill } from '../api';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Dialog } from '../components/Dialog';
import { Markdown } from '../components/Markdown';
import { Empty, ErrorBox, Loading } from '../components/States';
import { useLiveReload } from '../events';
import { formatRelative, policyName } from '../lib/format';
import { concernsSkills, SKILLS_VIEW_EVENTS } from '../lib/knowledgeLive';
import { notify } from '../lib/notices';
import { isPipeline } from '../lib/skills';
import { useAsync } from '../lib/useAsync';
import { FormActions } from '../components/FormActions';
import { Link } from '../components/Link';
import { navigate } from '../router';

export function ProjectSkills({ projectId }: { projectId: string }) {
  const skills = useAsync(() => listSkills(projectId), [projectId]);
  const [editing, setEditing] = useState<Skill | 'new' | undefined>();
  const [deleting, setDeleting] = useState<Skill | undefined>();
  const [importing, setImporting] = useState(false);
  useLiveReload(SKILLS_VIEW_EVENTS, skills.reload, (e) => concernsSkills(e, projectId, skills.data));

  return (
    <section aria-labelledby="skills-title">
      <div class="section-head">
        <h2 id="skills-title">Skills</h2>
        <div class="actions">
          <button class="btn" onClick={() => setImporting(true)}>
            Importar skill
          </button>
          <button class="btn btn-primary" onClick={() => setEditing('new')}>
            Nova skill
          </button>
        </div>
      </div>
      {skills.loading && <Loading label="Carregando skills…" />}
      {skills.error && <ErrorBox message={skills.error} onRetry={skills.reload} />}
      {skills.data && skills.data.length === 0 && (
        <Empty title="Nenhuma skill neste projeto">
          Uma skill é um procedimento em Markdown que um agente pode seguir. Crie uma à mão ou aceite sugestões aprendidas
          nas sessões.
        </Empty>
      )}
      {skills.data && skills.data.length > 0 && (
        <ul class="cards" aria-label="Skills do projeto">
          {skills.data.map((k) => (
            <li class="card skill-card" key={k.id}>
              <div class="card-row">
                <h3 class="card-title">
                  <Link href={`/projetos/${projectId}/skills/${k.id}`}>{k.name || <span class="muted">(sem nome)</span>}</Link>
                </h3>
                <div class="card-actions">
                  <button class="btn btn-small" onClick={() => setEditing(k)} aria-label={`Editar ${k.name || k.slug}`}>
                    Editar
                  </button>
                  <button
                    class="btn btn-small btn-danger-outline"
                    onClick={() => setDeleting(k)}
                    aria-label={`Excluir ${k.name || k.slug}`}
                  >
                    Excluir
                  </button>
                </div>
              </div>
              <div class="tags">
                <span class="badge" title="Geração ativa">
                  Geração {k.active_generation}
                </span>
                <span class="badge" title="Política de evolução">
                  Política: {policyName(k.evolution_policy)}
                </span>
                <span class="badge badge-quiet">{k.origin === 'learned' ? 'Aprendida' : k.origin}</span>
                {isPipeline(k) && <span class="badge badge-quiet">Pipeline</span>}
              </div>
              <p class="muted small clamp-2 skill-excerpt">{excerpt(k.content)}</p>
              <div class="card-foot small muted">
                <code>{k.slug}</code>
                <span>atualizada {formatRelative(k.updated_at)}</span>
              </div>
            </li>
          ))}
        </ul>
      )}
      {deleting && (
        <ConfirmDialog
          title="Excluir skill"
          confirmLabel="Excluir skill"
          busyLabel="Excluindo…"
          onClose={() => setDeleting(undefined)}
          onConfirm={async () => {
            await deleteSkill(deleting.id);
            setDeleting(undefined);
            if (skills.data) skills.setData(skills.data.filter((k) => k.id !== deleting.id));
            notify({ kind: 'ok', title: 'Skill excluída', text: deleting.name || deleting.slug });
          }}
        >
          <p>
            Excluir a skill <strong>{deleting.name || deleting.slug}</strong>? Isto não pode ser desfeito.
          </p>
          <ul class="confirm-list">
            <li>Vão embora o texto da skill e todas as suas gerações.</li>
            <li>Os agentes deixam de encontrá-la entre as skills do projeto.</li>
          </ul>
        </ConfirmDialog>
      )}
      {importing && <ImportDialog projectId={projectId} onClose={() => setImporting(false)} />}
      {editing && (
        <SkillDialog
          projectId={projectId}
          skill={editing === 'new' ? undefined : editing}
          onClose={() => setEditing(undefined)}
          onSaved={() => {
            setEditing(undefined);
            skills.reload();
          }}
        />
      )}
    </section>
  );
}

const excerpt = (md: string) =>
  md
    .replace(/^#+\s*/gm, '')
    .replace(/[`*_>]/g, '')
    .trim()
    .slice(0, 220) || 'Sem conteúdo.';

function SkillDialog({
  projectId,
  skill,
  onClose,
  onSaved,
}: {
  projectId: string;
  skill?: Skill;
  onClose: () => void;
  onSaved: () => void;
}) {
  const [name, setName] = useState(skill?.name ?? '');
  const [content, setContent] = useState(skill?.content ?? '');
  const [preview, setPreview] = useState(false);
  const { busy, error, setError, run } = useAction();

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!skill && !name.trim()) {
      setError('Dê um nome à skill.');
      return;
    }
    await run(async () => {
      if (skill) await updateSkill(skill.id, name.trim(), content);
      else await createSkill(projectId, name.trim(), content);
      notify({ kind: 'ok', title: skill ? 'Skill salva' : 'Skill criada', text: name.trim() });
      onSaved();
    });
  };

  return (
    <Dialog title={skill ? `Editar skill` : 'Nova skill'} onClose={onClose} wide>
      <form class="form" onSubmit={submit}>
        <div class="field">
          <label for="sk-name">Nome</label>
          <input id="sk-name" value={name} onInput={(e) => setName(e.currentTarget.value)} autoFocus />
        </div>
        {skill && (
          <p class="muted small">
            Geração ativa {skill.active_generation} · política {policyName(skill.evolution_policy).toLowerCase()}. Editar
            aqui altera o texto no lugar, sem criar uma nova geração.
          </p>
        )}
        <div class="field">
          <div class="field-head">
            <label for="sk-content">Conteúdo (Markdown)</label>
            <div class="segmented" role="group" aria-label="Modo de exibição">
              <button type="button" aria-pressed={!preview} onClick={() => setPreview(false)}>
                Editar
              </button>
              <button type="button" aria-pressed={preview} onClick={() => setPreview(true)}>
                Visualizar
              </button>
            </div>
          </div>
          {preview ? (
            <div class="preview-pane preview-box">
              {content.trim() ? <Markdown source={content} /> : <p class="muted">Nada para visualizar ainda.</p>}
            </div>
          ) : (
            <textarea
              id="sk-content"
              class="code-input"
              rows={14}
              value={content}
              spellcheck={false}
              onInput={(e) => setContent(e.currentTarget.value)}
              placeholder={'# Quando usar\n\n# Passos\n1. …'}
            />
          )}
        </div>
        {error && <ErrorBox message={error} />}
        <FormActions onCancel={onClose} disabled={busy}>
          {busy ? 'Salvando…' : skill ? 'Salvar skill' : 'Criar skill'}
        </FormActions>
      </form>
    </Dialog>
  );
}

// Brings in a skill written as SKILL.md (front matter and Markdown), pasted
// or read from a file, and opens its page.
function ImportDialog({ projectId, onClose }: { projectId: string; onClose: () => void }) {
  const [content, setContent] = useState('');
  const { busy, error, setError, run } = useAction();
  const readFile = async (file: File | undefined) => {
    if (!file) return;
    try {
      setContent(await file.text());
      setError(undefined);
    } catch {
      setError(`Não foi possível ler ${file.name}.`);
    }
  };
  const submit = async (e: Event) => {
    e.preventDefault();
    if (!content.trim()) {
      setError('Cole o SKILL.md ou escolha um arquivo.');
      return;
    }
    await run(async () => {
      const k = await importSkill(projectId, content);
      notify({ kind: 'ok', title: 'Skill importada', text: k.name || k.slug });
      navigate(`/projetos/${projectId}/skills/${k.id}`);
    });
  };
  return (
    <Dialog title="Importar skill" onClose={onClose} wide>
      <form class="form" onSubmit={submit}>
        <p class="hint">
          Um arquivo SKILL.md: o cabeçalho entre linhas <code>---</code> (nome, descrição) seguido do texto em Markdown.
        </p>
        <div class="field">
          <label for="import-file">Arquivo .md</label>
          <input
            id="import-file"
            type="file"
            accept=".md,text/markdown,text/plain"
            onChange={(e) => readFile(e.currentTarget.files?.[0])}
          />
        </div>
        <div class="field">
          <label for="import-content">Conteúdo do SKILL.md</label>
          <textarea
            id="import-content"
            class="code-input"
            rows={14}
            spellcheck={false}
            value={content}
            onInput={(e) => setContent(e.currentTarget.value)}
            placeholder={'---\nname: minha-skill\ndescription: quando usar\n---\n\n# Passos\n1. …'}
          />
        </div>
        {error && <ErrorBox message={error} />}
        <FormActions onCancel={onClose} disabled={busy}>
          {busy ? 'Importando…' : 'Importar'}
        </FormActions>
      </form>
    </Dialog>
  );
}
