// The terminal of one session: xterm.js over the terminal WebSocket, the
// context bar, Kill, and Handoff when the context fills up.
import { useEffect, useRef, useState } from 'preact/hooks';
import { getProject, getSession, handoffSession, killSession, listSessions, terminalUrl, type Session } from '../api';
import { ContextBar } from '../components/ContextBar';
import { Link } from '../components/Link';
import { Markdown } from '../components/Markdown';
import { ErrorBox, Loading } from '../components/States';
import { StatusBadge } from '../components/StatusBadge';
import { EV } from '../eventCatalog';
import { useEvent } from '../events';
import { adapterName, contextPercent, formatDateTime, shortId } from '../lib/format';
import { notify } from '../lib/notices';
import { useHandoffThreshold } from '../lib/serverSettings';
import { applyContext } from '../lib/sessionsLive';
import { TerminalSocket, type TermState } from '../lib/terminalSocket';
import { useAsync } from '../lib/useAsync';
import { navigate } from '../router';

// The session, its project's name, and for a session archived by a handoff
// the session that continues it (among the sessions of the same project).
async function loadSession(id: string) {
  const session = await getSession(id);
  const [project, continuedBy] = await Promise.all([
    session.project_id ? getProject(session.project_id).catch(() => undefined) : undefined,
    session.status === 'archived'
      ? listSessions(session.project_id || undefined).then((l) => l.find((s) => s.continues === id))
      : undefined,
  ]);
  return { session, projectName: project?.name ?? '', continuedBy };
}

const STATE_LABEL: Record<TermState, string> = {
  connecting: 'Conectando…',
  open: 'Conectado',
  retrying: 'Reconectando…',
  closed: 'Desconectado',
};

export function SessionTerminal({ id }: { id: string }) {
  const info = useAsync(() => loadSession(id), [id]);
  const [contextHigh, setContextHigh] = useState(false);
  const [handoff, setHandoff] = useState<'idle' | 'running'>('idle');
  const [error, setError] = useState<string | undefined>();
  // A terminal seen running stays on screen after the session ends.
  const [sawRunning, setSawRunning] = useState(false);
  const threshold = useHandoffThreshold();
  const s = info.data?.session;
  const running = s?.status === 'active' && s.mode === 'wrapper';
  useEffect(() => {
    if (running) setSawRunning(true);
  }, [running]);

  useEvent([EV.sessionContext], (e) => {
    if (!info.data) return;
    const [session] = applyContext([info.data.session], e);
    if (session !== info.data.session) info.setData({ ...info.data, session });
  });
  useEvent([EV.sessionContextHigh], (e) => e.payload.session_id === id && setContextHigh(true));
  useEvent([EV.sessionEnded, EV.sessionClassified, EV.sessionHandoff], (e) => {
    if ((e.type === EV.sessionHandoff ? e.payload.old_id : e.payload.id) === id) info.reload();
  });

  useEffect(() => {
    setContextHigh(false);
    setSawRunning(false);
    setHandoff('idle');
    setError(undefined);
  }, [id]);

  const startHandoff = async () => {
    setHandoff('running');
    setError(undefined);
    try {
      const r = await handoffSession(id);
      notify({ kind: 'ok', title: 'Nova sessão iniciada', text: 'O resumo da sessão anterior foi enviado como primeira mensagem.' });
      navigate(`/sessoes/${r.new_id}`);
    } catch (err) {
      setError(`Handoff falhou: ${(err as Error).message}`);
      setHandoff('idle');
    }
  };

  if (info.loading)
    return (
      <section class="page">
        <Loading label="Carregando sessão…" />
      </section>
    );
  if (info.error || !s)
    return (
      <section class="page" aria-labelledby="page-title">
        <h1 id="page-title">Sessão</h1>
        <ErrorBox message={info.error ?? 'Sessão não encontrada.'} onRetry={info.reload} />
        <p>
          <Link href="/sessoes">Voltar às sessões</Link>
        </p>
      </section>
    );

  const pct = contextPercent(s.context_used, s.context_limit);
  const high = running && (contextHigh || (pct !== undefined && threshold !== undefined && pct >= threshold));
  const title = `${adapterName(s.adapter)} · ${info.data!.projectName || 'sessão livre'}`;

  return (
    <section class="term-page" aria-labelledby="page-title">
      <header class="term-bar">
        <Link href="/sessoes" class="back-link" aria-label="Voltar às sessões">
          ←
        </Link>
        <div class="term-title">
          <h1 id="page-title">{title}</h1>
          <span class="muted small">
            <code>{shortId(s.id)}</code> · iniciada {formatDateTime(s.started_at)}
          </span>
        </div>
        <StatusBadge status={s.status} />
        <div class="term-context">
          <ContextBar used={s.context_used} limit={s.context_limit} />
        </div>
        {running && (
          <div class="term-actions">
            <button
              class={`btn ${high ? 'btn-primary' : ''}`}
              onClick={startHandoff}
              disabled={handoff === 'running'}
              title="Resume esta sessão e continua o trabalho em uma nova"
            >
              Handoff
            </button>
            <KillButton id={id} />
          </div>
        )}
      </header>

      {error && <ErrorBox message={error} />}
      {s.launch_error && (
        <div class="banner banner-error" role="alert">
          <div>
            <strong>Falha ao iniciar:</strong> <span class="launch-error-text">{s.launch_error}</span>
            <p class="small">O Kelvra criou a sessão, mas a CLI não chegou a rodar. Corrija a causa e inicie uma nova sessão.</p>
          </div>
        </div>
      )}
      {handoff === 'running' && (
        <div class="banner banner-info" role="status">
          <span class="spinner" aria-hidden="true" />
          <div>
            <strong>Gerando o resumo de handoff…</strong>
            <p class="small">
              Uma CLI em modo headless está resumindo a sessão. Ao terminar, a nova sessão abre aqui. Isso pode levar alguns
              minutos.
            </p>
          </div>
        </div>
      )}
      {high && handoff === 'idle' && (
        <div class="banner banner-warn" role="alert">
          <div>
            <strong>O contexto desta sessão está quase cheio.</strong>
            <p class="small">Faça o handoff: um resumo do trabalho abre uma nova sessão que continua de onde esta parou.</p>
          </div>
          <button class="btn btn-primary" onClick={startHandoff}>
            Fazer handoff agora
          </button>
        </div>
      )}

      {(running || sawRunning) && <TerminalView key={id} session={s} onGone={info.reload} />}
      {!running && <SessionFacts session={s} continuedBy={info.data!.continuedBy} />}
    </section>
  );
}

function KillButton({ id }: { id: string }) {
  const [stage, setStage] = useState<'idle' | 'confirm' | 'killing'>('idle');
  const [error, setError] = useState<string | undefined>();
  const kill = async () => {
    setStage('killing');
    try {
      await killSession(id);
    } catch (err) {
      setError((err as Error).message);
      setStage('idle');
    }
  };
  if (stage === 'confirm')
    return (
      <span class="confirm-inline" role="group" aria-label="Confirmar encerramento">
        <button class="btn btn-danger" onClick={kill} autoFocus>
          Encerrar agora
        </button>
        <button class="btn" onClick={() => setStage('idle')}>
          Cancelar
        </button>
      </span>
    );
  return (
    <>
      <button class="btn btn-danger-outline" onClick={() => setStage('confirm')} disabled={stage === 'killing'}>
        {stage === 'killing' ? 'Encerrando…' : 'Encerrar'}
      </button>
      {error && <span class="error-text small">{error}</span>}
    </>
  );
}

// The live terminal while the session runs; once it ended, the last output
// stays on screen without input.
function TerminalView({ session, onGone }: { session: Session; onGone: () => void }) {
  const host = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<TermState>('connecting');
  const [failed, setFailed] = useState(0);
  const [loadError, setLoadError] = useState<string | undefined>();
  const sock = useRef<TerminalSocket>();
  const running = session.status === 'active';
  const onGoneRef = useRef(onGone);
  onGoneRef.current = onGone;

  useEffect(() => {
    if (!running) return;
    let disposed = false;
    let cleanup = () => {};
    import('../lib/xterm').then(
      ({ createTerminal }) => {
        if (disposed || !host.current) return;
        const { term, fit } = createTerminal(host.current);
        fit.fit();
        const ts = new TerminalSocket(
          terminalUrl(session.id),
          {
            reset: () => term.reset(),
            write: (d) => term.write(d),
            size: () => ({ cols: term.cols, rows: term.rows }),
          },
          (st, attempts) => {
            setState(st);
            setFailed(attempts);
            // Repeated failures may mean the process is gone: read the session again.
            if (st === 'retrying' && attempts >= 2) onGoneRef.current();
          },
          {
            WebSocket,
            setTimeout: (fn, ms) => window.setTimeout(fn, ms),
            clearTimeout: (t) => window.clearTimeout(t as number),
          },
        );
        sock.current = ts;
        const dataSub = term.onData((d) => ts.send(d));
        const resizeSub = term.onResize(({ cols, rows }) => ts.resize(cols, rows));
        const ro = new ResizeObserver(() => {
          try {
            fit.fit();
          } catch {
            // The host may be detached while the page changes.
          }
        });
        ro.observe(host.current);
        ts.start();
        term.focus();
        cleanup = () => {
          ro.disconnect();
          dataSub.dispose();
          resizeSub.dispose();
          ts.stop();
          term.dispose();
        };
      },
      (e: Error) => setLoadError(`Não foi possível carregar o terminal: ${e.message}`),
    );
    return () => {
      disposed = true;
      cleanup();
    };
  }, [session.id]);

  // When the session ends the connection stops; the output stays visible.
  useEffect(() => {
    if (!running) sock.current?.stop();
  }, [running]);

  if (loadError) return <ErrorBox message={loadError} />;
  return (
    <div class="term-wrap">
      <div class="term-status small" role="status" aria-live="polite">
        {running ? (
          <>
            <span class={`dot dot-${state}`} aria-hidden="true" /> {STATE_LABEL[state]}
            {state === 'retrying' && failed > 0 ? ` (tentativa ${failed})` : ''}
            {state === 'retrying' && failed >= 3 && (
              <span class="muted"> — o servidor não abre este terminal; o processo pode ter terminado.</span>
            )}
          </>
        ) : (
          <>
            <span class="dot" aria-hidden="true" /> Sessão encerrada: o terminal não recebe mais entrada.
          </>
        )}
      </div>
      <div
        class={`term-host ${running ? '' : 'term-ended'}`}
        ref={host}
        data-testid="terminal"
        aria-label="Terminal da sessão"
      />
    </div>
  );
}

function SessionFacts({ session: s, continuedBy }: { session: Session; continuedBy?: Session }) {
  return (
    <section class="panel facts-panel" aria-label="Detalhes da sessão">
      <dl class="facts">
        <div>
          <dt>CLI</dt>
          <dd>{adapterName(s.adapter)}</dd>
        </div>
        <div>
          <dt>Início</dt>
          <dd>{formatDateTime(s.started_at)}</dd>
        </div>
        <div>
          <dt>Fim</dt>
          <dd>{formatDateTime(s.ended_at)}</dd>
        </div>
        <div>
          <dt>Origem</dt>
          <dd>{s.mode === 'observed' ? 'Importada da CLI' : 'Lançada pelo Kelvra'}</dd>
        </div>
        {(s.workspace_dir || s.source_dir) && (
          <div>
            <dt>Diretório</dt>
            <dd>
              <code>{s.workspace_dir || s.source_dir}</code>
            </dd>
          </div>
        )}
        {s.continues && (
          <div>
            <dt>Continua</dt>
            <dd>
              <Link href={`/sessoes/${s.continues}`}>sessão {shortId(s.continues)}</Link>
            </dd>
          </div>
        )}
        {continuedBy && (
          <div>
            <dt>Continuada em</dt>
            <dd>
              <Link href={`/sessoes/${continuedBy.id}`}>sessão {shortId(continuedBy.id)}</Link>
            </dd>
          </div>
        )}
      </dl>
      {s.mode === 'wrapper' && s.status !== 'active' && !s.launch_error && (
        <p class="muted small">A saída do terminal só fica disponível enquanto a sessão está em execução.</p>
      )}
      {s.summary && (
        <>
          <h2>Resumo de handoff</h2>
          <Markdown source={s.summary} />
        </>
      )}
    </section>
  );
}
