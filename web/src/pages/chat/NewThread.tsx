// A new thread: what it looks at (one project or all, some CLIs or all, a
// period), the CLI and model that answer (the settings' default unless
// chosen) and an optional title; it opens once made.
import { useState } from 'preact/hooks';
import { listAdapters, listProjects } from '../../api';
import { ErrorBox } from '../../components/States';
import { createThread, PERIODS, scopeSummary, threadHref } from '../../lib/chat';
import { adapterName } from '../../lib/format';
import { windowText } from '../../lib/retro';
import { useSetting } from '../../lib/serverSettings';
import { useAction } from '../../lib/useAction';
import { useAsync } from '../../lib/useAsync';
import { navigate } from '../../router';
import { HeadlessChoice } from '../../components/HeadlessChoice';
import { ProjectOptions } from '../../components/ProjectOptions';

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function NewThread() {
  const projects = useAsync(listProjects, []);
  const adapters = useAsync(listAdapters, []);
  const configured = useSetting('headless_adapter') ?? '';
  const [projectId, setProjectId] = useState('');
  const [clis, setClis] = useState<string[]>([]);
  const [days, setDays] = useState(0);
  const [provider, setProvider] = useState('');
  const [model, setModel] = useState('');
  const [title, setTitle] = useState('');
  const create = useAction();

  const all = adapters.data ?? [];
  const names = Object.fromEntries((projects.data ?? []).map((p) => [p.id, p.name]));
  const toggleCli = (id: string, on: boolean) => setClis((cur) => (on ? [...cur, id] : cur.filter((x) => x !== id)));

  const submit = (e: Event) => {
    e.preventDefault();
    void create.run(async () => {
      const t = await createThread({ scope: { project_id: projectId, window_days: days, clis }, provider, model, title: title.trim() });
      navigate(threadHref(t.id));
    });
  };

  return (
    <form class="panel chat-new" aria-labelledby="chat-new-title" onSubmit={submit}>
      <div class="panel-head">
        <h2 id="chat-new-title">Nova conversa</h2>
      </div>
      <div class="chat-new-fields">
        <div class="field">
          <label for="chat-project">Projeto</label>
          <select id="chat-project" value={projectId} onChange={(e) => setProjectId(e.currentTarget.value)} aria-busy={projects.loading}>
            <option value="">Todos os projetos</option>
            <ProjectOptions projects={projects.data} />
          </select>
        </div>
        <div class="field">
          <label for="chat-period">Período</label>
          <select id="chat-period" value={String(days)} onChange={(e) => setDays(Number(e.currentTarget.value))}>
            {PERIODS.map((d) => (
              <option key={d} value={String(d)}>
                {capital(windowText(d))}
              </option>
            ))}
          </select>
        </div>
      </div>
      <fieldset class="field">
        <legend>CLIs</legend>
        {adapters.error && <ErrorBox message={`Não foi possível listar as CLIs: ${adapters.error}`} onRetry={adapters.reload} />}
        <div class="choice-grid">
          {all.map((a) => (
            <label key={a.id} class="choice">
              <input type="checkbox" checked={clis.includes(a.id)} onChange={(e) => toggleCli(a.id, e.currentTarget.checked)} />
              <span class="choice-text">{adapterName(a.id)}</span>
            </label>
          ))}
        </div>
        <p class="hint">Nenhuma marcada = todas as CLIs.</p>
      </fieldset>
      <div class="chat-new-fields">
        <HeadlessChoice
          idPrefix="chat"
          label="CLI que responde"
          adapters={all}
          configured={configured}
          adapter={provider}
          model={model}
          onAdapter={setProvider}
          onModel={setModel}
        />
      </div>
      <div class="field">
        <label for="chat-title">Título (opcional)</label>
        <input
          id="chat-title"
          type="text"
          value={title}
          maxLength={200}
          placeholder="Se vazio, a primeira mensagem"
          onInput={(e) => setTitle(e.currentTarget.value)}
        />
      </div>
      <p class="small muted" data-testid="new-scope">
        Escopo: {scopeSummary({ project_id: projectId, window_days: days, clis }, names)}
      </p>
      {create.error && <ErrorBox message={`Não foi possível criar a conversa: ${create.error}`} />}
      <div class="form-actions">
        <button type="submit" class="btn btn-primary" disabled={create.busy}>
          {create.busy ? 'Criando…' : 'Começar conversa'}
        </button>
      </div>
    </form>
  );
}
