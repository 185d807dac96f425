// Handoff in steps the user sees: what will happen, the summary being written
// (elapsed time, cancel), the summary to read and edit, then the new session.
import { useEffect, useRef, useState } from 'preact/hooks';
import { handoffSession, handoffSummary, type Session } from '../api';
import { adapterName, formatElapsed } from '../lib/format';
import { notify } from '../lib/notices';
import { useSetting } from '../lib/serverSettings';
import { navigate } from '../router';
import '../sessions.css';
import { useElapsed } from '../lib/useElapsed';
import { Dialog } from './Dialog';
import { ErrorBox } from './States';

type Stage = 'intro' | 'writing' | 'review' | 'starting';

const isAbort = (e: unknown) => (e as Error)?.name === 'AbortError';

export function HandoffDialog({
  session,
  projectName,
  onClose,
}: {
  session: Session;
  projectName: string;
  onClose: () => void;
}) {
  // The CLI that writes summaries, until the answer names the one that did.
  const configured = useSetting('headless_adapter');
  const [stage, setStage] = useState<Stage>('intro');
  const [summary, setSummary] = useState('');
  const [adapter, setAdapter] = useState('');
  const [error, setError] = useState<string | undefined>();
  const [startedAt, setStartedAt] = useState(0);
  const elapsed = useElapsed(stage === 'writing', startedAt);
  const abort = useRef<AbortController>();

  // Leaving the dialog stops a summary still being written.
  useEffect(() => () => abort.current?.abort(), []);

  const cliId = adapter || configured || '';
  const cli = cliId ? adapterName(cliId) : '';
  // Each step puts the focus on its main control, since the previous one is gone.
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (stage !== 'starting') body.current?.querySelector<HTMLElement>('[data-focus]')?.focus();
  }, [stage]);
  const where = session.project_id ? `no projeto ${projectName || 'desta sessão'}` : 'nos mesmos diretórios';

  const write = async () => {
    const ac = new AbortController();
    abort.current = ac;
    setError(undefined);
    setStartedAt(Date.now());
    setStage('writing');
    try {
      const r = await handoffSummary(session.id, ac.signal);
      setSummary(r.summary);
      setAdapter(r.adapter);
      setStage('review');
    } catch (e) {
      if (!isAbort(e)) setError(`O resumo não foi gerado: ${(e as Error).message}`);
      setStage('intro');
    }
  };

  const start = async () => {
    const ac = new AbortController();
    abort.current = ac;
    setError(undefined);
    setStage('starting');
    try {
      const r = await handoffSession(session.id, summary, ac.signal);
      notify({ kind: 'ok', title: 'Nova sessão iniciada', text: 'O resumo da sessão anterior foi enviado como primeira mensagem.' });
      navigate(`/sessoes/${r.new_id}`);
    } catch (e) {
      if (!isAbort(e)) setError(`A nova sessão não foi iniciada: ${(e as Error).message}`);
      setStage('review');
    }
  };

  const close = () => {
    abort.current?.abort();
    onClose();
  };

  return (
    <Dialog title="Handoff para uma nova sessão" onClose={close} wide>
      <div ref={body}>
      {(stage === 'intro' || stage === 'writing') && (
        <div class="handoff-steps">
          <ol>
            <li>
              {cli ? (
                <>
                  O <strong>{cli}</strong> escreve
                </>
              ) : (
                'A CLI headless configurada escreve'
              )}
              , sem terminal, um resumo do trabalho desta sessão.
            </li>
            <li>Você lê o resumo e pode editá-lo.</li>
            <li>
              Uma nova sessão{cli ? ` do ${cli}` : ''} começa {where} com o resumo como primeira mensagem, e esta sessão
              é arquivada.
            </li>
          </ol>
          <p class="muted small">Gerar o resumo pode levar alguns minutos. Nada muda nesta sessão até você iniciar a nova.</p>
        </div>
      )}
      {stage === 'writing' && (
        <div class="handoff-progress">
          <span class="spinner" aria-hidden="true" />
          <span role="status">Gerando o resumo de handoff…</span>
          <span class="muted handoff-elapsed">
            <span class="sr-only">Tempo decorrido: </span>
            <time>{formatElapsed(elapsed)}</time>
          </span>
        </div>
      )}
      {(stage === 'review' || stage === 'starting') && (
        <div class="field">
          <label for="handoff-summary">Resumo para a nova sessão</label>
          <textarea
            id="handoff-summary"
            class="handoff-summary"
            rows={14}
            data-focus
            value={summary}
            disabled={stage === 'starting'}
            onInput={(e) => setSummary(e.currentTarget.value)}
          />
          <p class="hint">
            {cli ? `Escrito pelo ${cli}. ` : ''}A nova sessão{cli ? ` do ${cli}` : ''} começa {where} com este texto como está; esta sessão é arquivada.
          </p>
        </div>
      )}
      {error && <ErrorBox message={error} />}
      <div class="form-actions">
        {stage === 'intro' && (
          <>
            <button type="button" class="btn" onClick={close}>
              Cancelar
            </button>
            <button type="button" class="btn btn-primary" onClick={write} data-focus>
              Gerar resumo
            </button>
          </>
        )}
        {stage === 'writing' && (
          <button type="button" class="btn" onClick={() => abort.current?.abort()} data-focus>
            Cancelar resumo
          </button>
        )}
        {(stage === 'review' || stage === 'starting') && (
          <>
            <button type="button" class="btn" onClick={close} disabled={stage === 'starting'}>
              Cancelar
            </button>
            <button type="button" class="btn btn-primary" onClick={start} disabled={stage === 'starting' || !summary.trim()}>
              {stage === 'starting' ? 'Iniciando…' : 'Iniciar nova sessão'}
            </button>
          </>
        )}
      </div>
      </div>
    </Dialog>
  );
}
