// The agents' pending requests for a secret, on every page of every tab:
// one prompt each, oldest first, with who asks, for what, the time left and
// "Aprovar" / "Negar". The server's list is read at start and after each
// reconnect of the event stream; events add requests and remove those
// answered in any tab or timed out.
//
// The prompts never take the focus: the user may be typing in an agent's
// terminal, and a keystroke must not answer a request by accident.
import { useEffect, useReducer, useState } from 'preact/hooks';
import { ApiError } from '../api';
import { EV } from '../eventCatalog';
import { events, useEvent } from '../events';
import { adapterName } from '../lib/format';
import { notify } from '../lib/notices';
import {
  answerApproval,
  approvalSessionText,
  approvalsReducer,
  countdownText,
  listApprovals,
  NO_APPROVALS,
  readApproval,
  type Pending,
} from '../lib/secrets';
import { Link } from './Link';
import '../secrets.css';

export function SecretApprovals() {
  const [state, dispatch] = useReducer(approvalsReducer, NO_APPROVALS);
  const [now, setNow] = useState(Date.now);

  useEffect(() => {
    let live = true;
    const load = () => {
      const asked = Date.now();
      listApprovals().then(
        (list) => live && dispatch({ type: 'load', items: (list ?? []).flatMap((r) => readApproval(r) ?? []), asked_at: asked, now: Date.now() }),
        // Without the vault or the server the list stays as it is; events still arrive.
        () => undefined,
      );
    };
    load();
    const off = events.onReconnect(load);
    return () => {
      live = false;
      off();
    };
  }, []);

  useEvent([EV.secretApprovalRequested, EV.secretApprovalResolved], (e) => {
    if (e.type === EV.secretApprovalRequested) {
      const item = readApproval(e.payload);
      if (item) dispatch({ type: 'add', item, now: Date.now() });
    } else if (typeof e.payload.request_id === 'string') {
      dispatch({ type: 'remove', request_id: e.payload.request_id });
    }
  });

  // The countdowns tick while something waits; at zero the request goes (the
  // server decides, and its resolved event follows).
  const waiting = state.items.length > 0;
  useEffect(() => {
    if (!waiting) return;
    const t = window.setInterval(() => {
      const at = Date.now();
      setNow(at);
      dispatch({ type: 'expire', now: at });
    }, 1000);
    setNow(Date.now());
    return () => window.clearInterval(t);
  }, [waiting]);

  if (!waiting) return null;
  const newest = state.items[state.items.length - 1];
  return (
    <div class="approvals" role="region" aria-label="Pedidos de segredo">
      {/* Read out once per new request, since the prompts do not take the focus. */}
      <p class="sr-only" aria-live="assertive">
        Um agente pede o segredo {newest.name}.
      </p>
      {state.items.map((a) => (
        <ApprovalPrompt key={a.request_id} item={a} now={now} onGone={() => dispatch({ type: 'remove', request_id: a.request_id })} />
      ))}
    </div>
  );
}

function ApprovalPrompt({ item: a, now, onGone }: { item: Pending; now: number; onGone: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>();
  const id = `approval-${a.request_id}`;

  const answer = async (approve: boolean) => {
    setBusy(true);
    setError(undefined);
    try {
      await answerApproval(a.request_id, approve);
      onGone();
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) {
        // Timed out, or answered in another tab first.
        notify({ kind: 'warn', title: 'Pedido de segredo', text: e.message, ttl: 6000 });
        onGone();
        return;
      }
      setError((e as Error).message || String(e));
      setBusy(false);
    }
  };

  return (
    <section
      class="approval"
      role="alertdialog"
      aria-modal="false"
      aria-labelledby={`${id}-title ${id}-name`}
      aria-describedby={`${id}-desc`}
      data-request={a.request_id}
    >
      <header class="approval-head">
        <svg aria-hidden="true">
          <use href="/icons.svg#i-secrets" />
        </svg>
        <h2 id={`${id}-title`}>Pedido de segredo</h2>
        <span class="approval-time" data-testid="approval-countdown">
          {countdownText(a.expires_at - now)}
        </span>
      </header>
      <p id={`${id}-desc`} class="approval-lead">
        Um agente pede o segredo <strong class="approval-name" id={`${id}-name`}>
          {a.name}
        </strong>.
      </p>
      <dl class="approval-facts">
        <div>
          <dt>Sessão</dt>
          <dd>
            {a.session ? (
              <Link href={`/sessoes/${encodeURIComponent(a.session)}`}>{approvalSessionText(a)}</Link>
            ) : (
              <span class="muted">{approvalSessionText(a)}</span>
            )}
          </dd>
        </div>
        <div>
          <dt>Projeto</dt>
          <dd>{a.project_name || (a.project ? a.project.slice(0, 8) : <span class="muted">sem projeto</span>)}</dd>
        </div>
        <div>
          <dt>CLI</dt>
          <dd>{a.adapter ? adapterName(a.adapter) : <span class="muted">desconhecida</span>}</dd>
        </div>
      </dl>
      {error && (
        <p class="error-text small" role="alert">
          {error}
        </p>
      )}
      <div class="approval-actions">
        <button type="button" class="btn btn-danger-outline" disabled={busy} onClick={() => answer(false)}>
          Negar
        </button>
        <button type="button" class="btn btn-primary" disabled={busy} onClick={() => answer(true)}>
          Aprovar
        </button>
      </div>
    </section>
  );
}
