// The live terminal of a running session: xterm.js over the terminal
// WebSocket, with the phone key bar. Once the session ends the last output
// stays on screen without input.
import type { Terminal } from '@xterm/xterm';
import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, getSession, terminalUrl, type Session } from '../api';
import { ctrlChar, keyBytes, type BarKey } from '../lib/keyBar';
import { TerminalSocket, type TermState } from '../lib/terminalSocket';
import '../sessions.css';
import { KeyBar } from './KeyBar';
import { ErrorBox } from './States';

const STATE_LABEL: Record<TermState, string> = {
  connecting: 'Conectando…',
  open: 'Conectado',
  retrying: 'Reconectando…',
  closed: 'Desconectado',
  ended: 'Sessão encerrada',
};

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Moves the focus out of the terminal (whose keys all go to the agent): to
// the next control after it on the page, else to the page's actions.
function leaveTerminal(terminal: HTMLElement) {
  const page = terminal.closest('.term-page') ?? document.body;
  const candidates = Array.from(page.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !terminal.contains(el) && el.getClientRects().length > 0,
  );
  const next =
    candidates.find((el) => terminal.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) ??
    candidates.find((el) => el.closest('.term-actions')) ??
    candidates[0];
  next?.focus();
}

// Whether the session no longer runs: asked after each closed connection,
// since a refused terminal socket looks like any other failure to a browser.
function sessionEnded(id: string): Promise<boolean> {
  return getSession(id).then(
    (s) => s.status !== 'active',
    (e) => {
      if (e instanceof ApiError && e.status === 404) return true;
      throw e;
    },
  );
}

export function TerminalView({ session, onEnded }: { session: Session; onEnded: () => void }) {
  const host = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<TermState>('connecting');
  const [failed, setFailed] = useState(0);
  const [loadError, setLoadError] = useState<string | undefined>();
  const sock = useRef<TerminalSocket>();
  const term = useRef<Terminal>();
  // The sticky Ctrl of the key bar: applies to the next key only.
  const ctrlArmed = useRef(false);
  const [ctrl, setCtrlState] = useState(false);
  const setCtrl = (on: boolean) => {
    ctrlArmed.current = on;
    setCtrlState(on);
  };
  const running = session.status === 'active';
  const onEndedRef = useRef(onEnded);
  onEndedRef.current = onEnded;

  useEffect(() => {
    if (!running) return;
    let disposed = false;
    let cleanup = () => {};
    import('../lib/xterm')
      .then(async ({ createTerminal }) => {
        if (disposed || !host.current) return;
        const created = await createTerminal(host.current);
        if (disposed || !host.current) {
          created.term.dispose();
          return;
        }
        const { term: t, fit } = created;
        term.current = t;
        const ts = new TerminalSocket(
          terminalUrl(session.id),
          {
            reset: () => t.reset(),
            write: (d) => t.write(d),
            size: () => ({ cols: t.cols, rows: t.rows }),
          },
          (st, attempts) => {
            setState(st);
            setFailed(attempts);
            if (st === 'ended') onEndedRef.current();
          },
          {
            WebSocket,
            setTimeout: (fn, ms) => window.setTimeout(fn, ms),
            clearTimeout: (timer) => window.clearTimeout(timer as number),
            ended: () => sessionEnded(session.id),
          },
        );
        sock.current = ts;
        const dataSub = t.onData((d) => {
          if (ctrlArmed.current) {
            setCtrl(false);
            ts.send(ctrlChar(d) ?? d);
          } else ts.send(d);
        });
        const resizeSub = t.onResize(({ cols, rows }) => ts.resize(cols, rows));
        const terminalEl = host.current;
        // Screen readers hear how to leave the terminal where the focus is: xterm's input field.
        t.textarea?.setAttribute('aria-describedby', 'term-hint');
        t.attachCustomKeyEventHandler((e) => {
          if (e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey && e.code === 'KeyE') {
            if (e.type === 'keydown') {
              e.preventDefault();
              leaveTerminal(terminalEl);
            }
            return false;
          }
          return true;
        });
        const ro = new ResizeObserver(() => {
          try {
            fit.fit();
          } catch {
            // The host may be detached while the page changes.
          }
        });
        ro.observe(terminalEl);
        ts.start();
        t.focus();
        cleanup = () => {
          ro.disconnect();
          dataSub.dispose();
          resizeSub.dispose();
          ts.stop();
          t.dispose();
          term.current = undefined;
          sock.current = undefined;
        };
      })
      .catch((e: Error) => setLoadError(`Não foi possível carregar o terminal: ${e.message}`));
    return () => {
      disposed = true;
      cleanup();
    };
  }, [session.id]);

  // When the session ends the connection stops; the output stays visible.
  useEffect(() => {
    if (running) return;
    sock.current?.stop();
    // Nothing can be typed any more: no cursor.
    term.current?.write('\x1b[?25l');
  }, [running]);

  const pressKey = (k: BarKey) => {
    const t = term.current;
    sock.current?.send(keyBytes(k, { ctrl: ctrlArmed.current, appCursor: t?.modes.applicationCursorKeysMode ?? false }));
    setCtrl(false);
  };

  if (loadError) return <ErrorBox message={loadError} />;
  const over = !running || state === 'ended';
  return (
    <div class="term-wrap">
      <div class="term-status small">
        <span role="status" aria-live="polite">
          {over ? (
            <>
              <span class="dot" aria-hidden="true" />{' '}
Sessão encerrada: o terminal não recebe mais entrada.
            </>
          ) : (
            <>
              <span class={`dot dot-${state}`} aria-hidden="true" /> {STATE_LABEL[state]}
              {state === 'retrying' && failed > 0 ? ` (tentativa ${failed})` : ''}
              {state === 'retrying' && failed >= 3 && <span class="muted"> — o servidor Kelvra não responde.</span>}
            </>
          )}
        </span>
        {!over && (
          <span class="term-hint muted" id="term-hint">
            <kbd>Ctrl+Shift+E</kbd> sai do terminal
          </span>
        )}
      </div>
      <div
        class={`term-host ${over ? 'term-ended' : ''}`}
        ref={host}
        data-testid="terminal"
        data-terminal
        aria-label="Terminal da sessão"
      />
      {!over && <KeyBar ctrl={ctrl} onCtrl={() => setCtrl(!ctrlArmed.current)} onKey={pressKey} />}
    </div>
  );
}
