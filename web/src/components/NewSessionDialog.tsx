// Launches an agent CLI: for a project, or as a free session over chosen
// directories; optionally with a model of the CLI and a skill to run. Lands
// in the new terminal.
import { useAction } from '../lib/useAction';
import { useEffect, useState } from 'preact/hooks';
import {
  launchFreeSession,
  launchProjectSession,
  listAdapters,
  listProjects,
  listSkills,
  type Project,
  type Skill,
} from '../api';
import { adapterName } from '../lib/format';
import { useAsync } from '../lib/useAsync';
import { navigate } from '../router';
import { Dialog } from './Dialog';
import { DirPicker } from './DirPicker';
import { ErrorBox, Loading } from './States';
import { FormActions } from './FormActions';
import { ModelSelect } from './ModelSelect';

export function NewSessionDialog({ project, onClose }: { project?: Project; onClose: () => void }) {
  const adapters = useAsync(listAdapters, []);
  const skills = useAsync(
    async (): Promise<{ skill: Skill; project: string }[]> => {
      if (project) return (await listSkills(project.id)).map((skill) => ({ skill, project: project.name }));
      const [ks, ps] = await Promise.all([listSkills(), listProjects()]);
      const names = new Map(ps.map((p) => [p.id, p.name]));
      return ks.map((skill) => ({ skill, project: names.get(skill.project_id) ?? '' }));
    },
    [project?.id],
  );
  const [adapter, setAdapter] = useState('');
  const [skillId, setSkillId] = useState('');
  // "" is the CLI's own default.
  const [model, setModel] = useState('');
  const [dirs, setDirs] = useState<string[]>([]);
  const { busy, error, setError, run } = useAction();

  // The first installed CLI is chosen until the user picks one.
  useEffect(() => {
    if (!adapter && adapters.data) setAdapter(adapters.data.find((a) => a.installed.present)?.id ?? '');
  }, [adapters.data]);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!adapter) {
      setError('Escolha uma CLI instalada.');
      return;
    }
    const skill = skills.data?.find((k) => k.skill.id === skillId)?.skill.content ?? '';
    await run(async () => {
      const s = project
        ? await launchProjectSession(project.id, adapter, skill, { model })
        : await launchFreeSession(adapter, skill, dirs, { model });
      navigate(`/sessoes/${s.id}`);
    });
  };

  const noneInstalled = adapters.data && !adapters.data.some((a) => a.installed.present);

  return (
    <Dialog title={project ? `Nova sessão em ${project.name}` : 'Nova sessão livre'} onClose={onClose} wide={!project}>
      <form class="form" onSubmit={submit}>
        <fieldset class="field">
          <legend>CLI do agente</legend>
          {adapters.loading && <Loading label="Procurando CLIs instaladas…" />}
          {adapters.error && <ErrorBox message={adapters.error} onRetry={adapters.reload} />}
          {noneInstalled && (
            <ErrorBox message="Nenhuma CLI de agente foi encontrada no PATH desta máquina. Instale Claude Code, Codex, Gemini CLI, opencode ou pi." />
          )}
          {adapters.data && (
            <div class="choice-grid">
              {adapters.data.map((a) => (
                <label key={a.id} class={`choice ${a.installed.present ? '' : 'choice-disabled'}`}>
                  <input
                    type="radio"
                    name="adapter"
                    value={a.id}
                    checked={adapter === a.id}
                    disabled={!a.installed.present}
                    onChange={() => {
                      setAdapter(a.id);
                      setModel('');
                    }}
                  />
                  <span class="choice-text">
                    <strong>{adapterName(a.id)}</strong>
                    <span class="small muted">
                      {a.id}
                      {a.installed.present ? (a.installed.version ? ` · v${a.installed.version}` : '') : ' · não instalado'}
                    </span>
                  </span>
                </label>
              ))}
            </div>
          )}
        </fieldset>

        {adapter && <ModelSelect key={adapter} id="ns-model" adapter={adapter} value={model} onChange={setModel} who="a sessão" />}

        <div class="field">
          <label for="ns-skill">Skill para executar</label>
          <select id="ns-skill" value={skillId} onChange={(e) => setSkillId(e.currentTarget.value)} disabled={!skills.data}>
            <option value="">Nenhuma — só a memória do projeto</option>
            {(skills.data ?? []).map(({ skill, project: pname }) => (
              <option key={skill.id} value={skill.id}>
                {skill.name || skill.slug}
                {!project && pname ? ` (${pname})` : ''}
              </option>
            ))}
          </select>
          <p class="hint">O texto da skill vai junto da primeira mensagem da sessão.</p>
        </div>

        {!project && (
          <fieldset class="field">
            <legend>Diretórios da sessão</legend>
            <p class="hint">Ligados no espaço de trabalho temporário da sessão (opcional).</p>
            <DirPicker selected={dirs} onChange={setDirs} />
          </fieldset>
        )}

        {error && <ErrorBox message={error} />}
        <FormActions onCancel={onClose} disabled={busy || !adapter}>
          {busy ? 'Iniciando…' : 'Iniciar sessão'}
        </FormActions>
      </form>
    </Dialog>
  );
}
