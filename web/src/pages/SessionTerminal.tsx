// One session: its terminal while it runs (xterm.js over the terminal
// WebSocket), the context bar, rename, Kill and Handoff; once it ended, how it
// ended (failed, exit code, server restart), its last output, its facts and Delete.
import { useEffect, useState } from 'preact/hooks';
import { getProject, getSession, killSession, listSessions, type Session } from '../api';
import { ContextBar } from '../components/ContextBar';
import { DeleteSessionDialog } from '../components/DeleteSessionDialog';
import { EndedOutput } from '../components/EndedOutput';
import { HandoffDialog } from '../components/HandoffDialog';
import { Link } from '../components/Link';
import { Markdown } from '../components/Markdown';
import { SessionTitle } from '../components/SessionTitle';
import { ErrorBox, Loading } from '../components/States';
import { StatusBadge } from '../components/StatusBadge';
import { TerminalView } from '../components/TerminalView';
import { EV } from '../eventCatalog';
import { useEvent } from '../events';
import { adapterName, contextPercent, formatDateTime, shortId } from '../lib/format';
import { useHandoffThreshold } from '../lib/serverSettings';
import { applyContext } from '../lib/sessionsLive';
import { canDelete, displayStatus, endFacts, isFailed } from '../lib/sessionView';
import { useAsync } from '../lib/useAsync';
import { navigate } from '../router';
import '../sessions.css';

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

export function SessionTerminal({ id }: { id: string }) {
  const info = useAsync(() => loadSession(id), [id]);
  const [contextHigh, setContextHigh] = useState(false);
  const [handoffOpen, setHandoffOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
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
  useEvent([EV.sessionEnded, EV.sessionClassified, EV.sessionHandoff, EV.sessionUpdated, EV.sessionDeleted], (e) => {
    if ((e.type === EV.sessionHandoff ? e.payload.old_id : e.payload.id) === id) info.reload();
  });

  useEffect(() => {
    setContextHigh(false);
    setSawRunning(false);
    setHandoffOpen(false);
    setDeleting(false);
  }, [id]);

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

  const { projectName, continuedBy } = info.data!;
  const pct = contextPercent(s.context_used, s.context_limit);
  const high = running && (contextHigh || (pct !== undefined && threshold !== undefined && pct >= threshold));
  const origin = `${adapterName(s.adapter)} · ${projectName || 'sessão livre'}`;
  const titled = s.title.trim() !== '';

  return (
    <section class="term-page" aria-labelledby="page-title">
      <header class="term-bar">
        <Link href="/sessoes" class="back-link" aria-label="Voltar às sessões">
          ←
        </Link>
        <div class="term-title">
          <SessionTitle
            session={s}
            heading={titled ? s.title : origin}
            onRenamed={(session) => info.setData({ ...info.data!, session })}
          />
          <span class="muted small">
            {titled ? `${origin} · ` : ''}
            <code>{shortId(s.id)}</code> · iniciada {formatDateTime(s.started_at)}
          </span>
        </div>
        <StatusBadge status={displayStatus(s)} />
        {(running || pct !== undefined) && (
          <div class="term-context">
            <ContextBar used={s.context_used} limit={s.context_limit} />
          </div>
        )}
        <div class="term-actions">
          {running && (
            <>
              <button
                class={`btn ${high ? 'btn-primary' : ''}`}
                onClick={() => setHandoffOpen(true)}
                title="Resume esta sessão e continua o trabalho em uma nova"
              >
                Handoff
              </button>
              <KillButton id={id} />
            </>
          )}
          {!running && s.status !== 'active' && (
            <Link href={`/historico/${s.id}`} class="btn">
              Transcrição
            </Link>
          )}
          {canDelete(s) && (
            <button class="btn btn-danger-outline" onClick={() => setDeleting(true)}>
              Excluir
            </button>
          )}
        </div>
      </header>

      {!running && s.mode === 'wrapper' && s.status === 'ended' && <EndBanner session={s} />}
      {high && !handoffOpen && (
        <div class="banner banner-warn" role="alert">
          <div>
            <strong>O contexto desta sessão está quase cheio.</strong>
            <p class="small">Faça o handoff: um resumo do trabalho abre uma nova sessão que continua de onde esta parou.</p>
          </div>
          <button class="btn btn-primary" onClick={() => setHandoffOpen(true)}>
            Fazer handoff agora
          </button>
        </div>
      )}

      {(running || sawRunning) && <TerminalView key={id} session={s} onEnded={info.reload} />}
      {!running && !sawRunning && s.mode === 'wrapper' && <EndedOutput id={id} />}
      {!running && <SessionFacts session={s} continuedBy={continuedBy} />}

      {handoffOpen && running && (
        <HandoffDialog session={s} projectName={projectName} onClose={() => setHandoffOpen(false)} />
      )}
      {deleting && (
        <DeleteSessionDialog session={s} onClose={() => setDeleting(false)} onDeleted={() => navigate('/sessoes')} />
      )}
    </section>
  );
}

// How an ended session ended: failed or not, the server's note and the exit.
function EndBanner({ session: s }: { session: Session }) {
  const facts = endFacts(s);
  const failed = isFailed(s);
  return (
    <div class={`banner ${failed ? 'banner-error' : 'banner-info'} end-banner`} role={failed ? 'alert' : 'status'}>
      <div>
        <strong>{failed ? 'A sessão falhou' : 'Sessão encerrada'}</strong>
        {facts.length > 0 && <span class="end-facts"> · {facts.join(' · ')}</span>}
        {s.launch_error && (
          <p class="small">
            <strong>Falha ao iniciar:</strong> <span class="launch-error-text">{s.launch_error}</span>
          </p>
        )}
        {failed && (
          <p class="small">
            {s.launch_error
              ? 'O Kelvra criou a sessão, mas a CLI não chegou a rodar. Corrija a causa e inicie uma nova sessão.'
              : 'A CLI terminou logo depois de começar. A saída abaixo costuma dizer por quê (login, configuração, argumentos).'}
          </p>
        )}
      </div>
    </div>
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
      {s.summary && (
        <>
          <h2>Resumo de handoff</h2>
          <Markdown source={s.summary} />
        </>
      )}
    </section>
  );
}
