// The project memory: a Markdown editor with preview, its versions, a diff of
// any version against the current one, and revert. A version saved elsewhere
// (an agent, another tab) appears live without discarding unsaved edits;
// leaving with unsaved edits asks first, and Ctrl+S (Cmd+S) saves.
import { useAction } from '../lib/useAction';
import { useEffect, useRef, useState } from 'preact/hooks';
import { getMemory, listMemoryVersions, revertMemory, saveMemory, type MemoryVersion } from '../api';
import { LineDiff } from '../components/LineDiff';
import { Markdown } from '../components/Markdown';
import { Empty, ErrorBox, Loading } from '../components/States';
import { EV } from '../eventCatalog';
import { useLiveReload } from '../events';
import { formatDateTime, formatRelative } from '../lib/format';
import { rebaseDraft } from '../lib/knowledgeLive';
import { notify } from '../lib/notices';
import { useAsync } from '../lib/useAsync';
import { useLeaveGuard } from '../router';

export const UNSAVED_QUESTION = 'Há alterações não salvas na memória. Sair sem salvar?';

export function ProjectMemory({ projectId }: { projectId: string }) {
  const memory = useAsync(() => Promise.all([getMemory(projectId), listMemoryVersions(projectId)]), [projectId]);
  const [draft, setDraft] = useState('');
  const [note, setNote] = useState('');
  const [view, setView] = useState<'edit' | 'preview'>('edit');
  const { busy, error, run } = useAction();
  const [compare, setCompare] = useState<number | undefined>();
  const [confirmRevert, setConfirmRevert] = useState<number | undefined>();

  // The version saved elsewhere while the draft had edits, which were kept.
  const [keptOver, setKeptOver] = useState<number | undefined>();
  const base = useRef<string | undefined>();

  const current = memory.data?.[0];
  const versions = memory.data?.[1] ?? [];
  useEffect(() => {
    if (!current) return;
    const next = rebaseDraft(draft, base.current, current.content);
    base.current = current.content;
    setDraft(next.draft);
    setKeptOver(next.kept ? current.id : undefined);
  }, [current?.id]);
  useEffect(() => {
    base.current = undefined;
    setKeptOver(undefined);
  }, [projectId]);

  useLiveReload(
    [EV.memorySaved],
    memory.reload,
    (e) => e.payload.project_id === projectId && e.payload.version_id !== current?.id,
  );

  // Only once the draft was taken from the loaded version: in the render
  // between the load and that, the empty draft is not an edit.
  const dirty = current !== undefined && base.current === current.content && draft !== current.content;

  // `sent`: the draft as it was saved; what was typed since stays.
  const refresh = async (sent?: string) => {
    const [m, v] = await Promise.all([getMemory(projectId), listMemoryVersions(projectId)]);
    memory.setData([m, v]);
    setDraft((d) => (sent === undefined || d === sent ? m.content : d));
  };

  const saveDraft = () =>
    run(async () => {
      const sent = draft;
      const sentNote = note;
      await saveMemory(projectId, sent, note.trim());
      setNote((n) => (n === sentNote ? '' : n));
      await refresh(sent);
      notify({ kind: 'ok', title: 'Memória salva', text: 'Uma nova versão foi criada.' });
    });

  const save = async (e: Event) => {
    e.preventDefault();
    await saveDraft();
  };

  useLeaveGuard(dirty ? UNSAVED_QUESTION : undefined);

  // Ctrl+S / Cmd+S anywhere on the page saves a changed draft, never the
  // browser's "save page" dialog.
  const keyState = useRef({ dirty, busy, saveDraft });
  keyState.current = { dirty, busy, saveDraft };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== 's') return;
      e.preventDefault();
      const k = keyState.current;
      if (k.dirty && !k.busy) void k.saveDraft();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const revert = (v: MemoryVersion) =>
    run(async () => {
      await revertMemory(projectId, v.id);
      setConfirmRevert(undefined);
      setCompare(undefined);
      await refresh();
      notify({ kind: 'ok', title: 'Memória restaurada', text: `O conteúdo da versão ${v.id} é o atual agora.` });
    });

  if (memory.loading) return <Loading label="Carregando memória…" />;
  if (memory.error) return <ErrorBox message={memory.error} onRetry={memory.reload} />;
  const compared = versions.find((v) => v.id === compare);

  return (
    <div class="memory-layout">
      <form class="panel memory-editor" onSubmit={save} aria-labelledby="mem-title">
        <div class="panel-head">
          <h2 id="mem-title">Memória do projeto</h2>
          <div class="segmented" role="group" aria-label="Modo de exibição">
            <button type="button" aria-pressed={view === 'edit'} onClick={() => setView('edit')}>
              Editar
            </button>
            <button type="button" aria-pressed={view === 'preview'} onClick={() => setView('preview')}>
              Visualizar
            </button>
          </div>
        </div>
        <p class="muted small">
          Enviada como primeira mensagem de cada sessão lançada neste projeto. Escrita em Markdown.
        </p>
        {keptOver !== undefined && current && (
          <div class="banner banner-info memory-kept" role="status">
            <div>
              <strong>A versão {keptOver} foi salva em outro lugar enquanto você editava.</strong>
              <p class="small">Suas alterações não salvas foram mantidas; salvar cria uma nova versão com elas.</p>
            </div>
            <button
              type="button"
              class="btn btn-small"
              onClick={() => {
                setDraft(current.content);
                setKeptOver(undefined);
              }}
            >
              Descartar minhas alterações
            </button>
          </div>
        )}
        <div class={`editor-split view-${view}`}>
          <div class="editor-pane">
            <label for="mem-content" class="sr-only">
              Conteúdo da memória (Markdown)
            </label>
            <textarea
              id="mem-content"
              class="code-input"
              value={draft}
              spellcheck={false}
              onInput={(e) => setDraft(e.currentTarget.value)}
              placeholder={'# Contexto\n\nO que todo agente deve saber sobre este projeto…'}
            />
          </div>
          <div class="preview-pane" aria-label="Pré-visualização">
            {draft.trim() ? <Markdown source={draft} /> : <p class="muted">Nada para visualizar ainda.</p>}
          </div>
        </div>
        <div class="save-row">
          <div class="field field-inline">
            <label for="mem-note">Nota da versão</label>
            <input
              id="mem-note"
              value={note}
              onInput={(e) => setNote(e.currentTarget.value)}
              placeholder="O que mudou (opcional)"
            />
          </div>
          <span class="muted small" aria-live="polite">
            {dirty ? 'Alterações não salvas' : current && current.id ? `Versão ${current.id} salva` : ''}
          </span>
          <button type="submit" class="btn btn-primary" disabled={busy || !dirty} aria-keyshortcuts="Control+S Meta+S" title="Ctrl+S">
            {busy ? 'Salvando…' : 'Salvar versão'}
          </button>
        </div>
        {error && <ErrorBox message={error} />}
      </form>

      <section class="panel versions" aria-labelledby="versions-title">
        <h2 id="versions-title">Versões</h2>
        {versions.length === 0 ? (
          <Empty title="Nenhuma versão">Salve a memória para criar a primeira versão.</Empty>
        ) : (
          <ol class="version-list" aria-label="Versões da memória">
            {versions.map((v, i) => (
              <li key={v.id} class={`version ${compare === v.id ? 'version-selected' : ''}`}>
                <div class="version-head">
                  <strong>Versão {v.id}</strong>
                  {i === 0 && <span class="badge badge-active">Atual</span>}
                  {v.note === 'revert' && <span class="badge">Restauração</span>}
                </div>
                <div class="small">{v.note && v.note !== 'revert' ? v.note : <span class="muted">Sem nota</span>}</div>
                <time class="muted small" dateTime={new Date(v.created_at).toISOString()} title={formatDateTime(v.created_at)}>
                  {formatRelative(v.created_at)}
                </time>
                {i > 0 && (
                  <div class="version-actions">
                    <button
                      type="button"
                      class="btn btn-small"
                      aria-pressed={compare === v.id}
                      onClick={() => setCompare(compare === v.id ? undefined : v.id)}
                    >
                      {compare === v.id ? 'Fechar comparação' : 'Comparar com a atual'}
                    </button>
                    {confirmRevert === v.id ? (
                      <>
                        <button type="button" class="btn btn-small btn-danger" disabled={busy} onClick={() => revert(v)}>
                          Confirmar restauração
                        </button>
                        <button type="button" class="btn btn-small" onClick={() => setConfirmRevert(undefined)}>
                          Cancelar
                        </button>
                      </>
                    ) : (
                      <button type="button" class="btn btn-small" onClick={() => setConfirmRevert(v.id)}>
                        Restaurar
                      </button>
                    )}
                  </div>
                )}
              </li>
            ))}
          </ol>
        )}
      </section>

      {compared && current && <DiffView from={compared} to={current} onClose={() => setCompare(undefined)} />}
    </div>
  );
}

function DiffView({ from, to, onClose }: { from: MemoryVersion; to: MemoryVersion; onClose: () => void }) {
  return (
    <section class="panel diff-panel" aria-labelledby="diff-title">
      <div class="panel-head">
        <h2 id="diff-title">
          Versão {from.id} → atual (versão {to.id})
        </h2>
        <button type="button" class="btn btn-small" onClick={onClose}>
          Fechar
        </button>
      </div>
      <LineDiff before={from.content} after={to.content} label="Diferenças" fold={false} />
    </section>
  );
}
