// The review queue narrowed to one suggestion (/sugestoes?id=…), whatever its
// status: what other pages link to when they name a suggestion. It follows
// the event stream, so a decision taken elsewhere shows up here.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  ApiError,
  deferSuggestion,
  getSuggestion,
  listProjects,
  rejectSuggestion,
  retypeSuggestion,
  type Suggestion,
} from '../api';
import { EV } from '../eventCatalog';
import { events, useEvent } from '../events';
import { notify } from '../lib/notices';
import { installPageKeys } from '../lib/shortcuts';
import { followOne, QUEUE_HREF } from '../lib/suggestionLink';
import { isOpen, statusLabel } from '../lib/suggestions';
import { useAsync } from '../lib/useAsync';
import type { PageDef } from '../pages/types';
import { AcceptDialog } from './AcceptDialog';
import { Link } from './Link';
import { PageFrame } from './PageFrame';
import { Empty, ErrorBox, Loading } from './States';
import { SuggestionCard, type CardAction } from './SuggestionCard';

const FAILED: Record<Exclude<CardAction, 'accept'>, string> = {
  reject: 'Não foi possível rejeitar',
  defer: 'Não foi possível adiar',
};

const CALLS: Record<Exclude<CardAction, 'accept'>, (id: string) => Promise<Suggestion>> = {
  reject: rejectSuggestion,
  defer: deferSuggestion,
};

export function OneSuggestion({ id, page }: { id: string; page: PageDef }) {
  // null: there is no suggestion with this id.
  const one = useAsync(async () => {
    try {
      return await getSuggestion(id);
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) return null;
      throw e;
    }
  }, [id]);
  const projects = useAsync(listProjects, []);
  const [accepting, setAccepting] = useState(false);
  const [busy, setBusy] = useState(false);

  // The latest answer, for events that arrive before the next render.
  const latest = useRef(one);
  latest.current = one;
  const show = (rec: Suggestion) => latest.current.setData(rec);
  useEvent([EV.suggestionCreated, EV.suggestionResolved], (e) => {
    const r = followOne(id, e.payload);
    if (!r) return;
    // While the first answer is on its way it may predate the event: ask again.
    if (r === 'reload' || latest.current.loading) latest.current.reload();
    else show(r);
  });
  useEffect(() => events.onReconnect(() => latest.current.reload()), []);

  const s = one.data ?? undefined;
  const names = new Map((projects.data ?? []).map((p) => [p.id, p.name]));
  // The project may be newer than the list of projects read: read it again once.
  const askedFor = useRef('');
  useEffect(() => {
    if (!s?.project_id || !projects.data || names.has(s.project_id) || askedFor.current === s.project_id) return;
    askedFor.current = s.project_id;
    projects.reload();
  }, [s?.project_id, projects.data]);

  const focusCard = () =>
    requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-suggestion="${CSS.escape(id)}"]`)?.focus());

  const act = async (rec: Suggestion, action: CardAction) => {
    if (action === 'accept') {
      // Projects created meanwhile are offered too.
      projects.reload();
      setAccepting(true);
      return;
    }
    setBusy(true);
    try {
      show(await CALLS[action](rec.id));
    } catch (e) {
      notify({ kind: 'error', title: FAILED[action], text: (e as Error).message });
    } finally {
      setBusy(false);
    }
  };

  const retype = async (rec: Suggestion, type: string) => {
    setBusy(true);
    try {
      show(await retypeSuggestion(rec.id, type));
    } catch (e) {
      notify({ kind: 'error', title: 'Não foi possível mudar o tipo', text: (e as Error).message });
    } finally {
      setBusy(false);
    }
  };

  // The queue's keys a, r and d act on the one shown.
  const keyState = useRef({ s, act, busy });
  keyState.current = { s, act, busy };
  useEffect(() => {
    const on = (action: CardAction) => () => {
      const { s, act, busy } = keyState.current;
      if (!s || busy || !isOpen(s) || (action === 'defer' && s.status !== 'pending')) return false;
      void act(s, action);
      return true;
    };
    return installPageKeys(window, { a: on('accept'), r: on('reject'), d: on('defer') });
  }, []);

  const back = (
    <Link href={QUEUE_HREF} class="btn btn-small">
      Ver toda a fila
    </Link>
  );

  if (one.data === null)
    return (
      <PageFrame page={page}>
        <Empty title="Sugestão não encontrada" actions={back}>
          Não há sugestão com o código “{id}”. O endereço pode estar incompleto, ou ela foi apagada.
        </Empty>
      </PageFrame>
    );

  return (
    <PageFrame page={page}>
      <div class="sug-single-bar" role="region" aria-label="Uma só sugestão">
        <p>
          <strong>Mostrando uma só sugestão.</strong>{' '}
          {s && (
            <span class="muted sug-single-status" aria-live="polite">
              Status: {statusLabel(s.status)}
            </span>
          )}
        </p>
        {back}
      </div>
      {one.loading && <Loading label="Carregando a sugestão…" />}
      {one.error && <ErrorBox message={`Não foi possível carregar a sugestão: ${one.error}`} onRetry={one.reload} />}
      {s && (
        <div class="sug-single">
          <SuggestionCard
            suggestion={s}
            projectName={names.get(s.project_id)}
            current={false}
            checked={false}
            busy={busy}
            onSelect={() => {}}
            onAction={(a) => act(s, a)}
            onRetype={(t) => retype(s, t)}
          />
        </div>
      )}
      {s && isOpen(s) && (
        <p class="hint sug-keys">
          Teclado: <kbd>a</kbd> aceita, <kbd>r</kbd> rejeita{s.status === 'pending' ? <>, <kbd>d</kbd> adia</> : null}.
        </p>
      )}
      {accepting && s && (
        <AcceptDialog
          suggestion={s}
          projects={projects.data ?? []}
          onClose={() => {
            setAccepting(false);
            focusCard();
          }}
          onAccepted={(rec) => {
            setAccepting(false);
            show(rec);
            notify({ kind: 'ok', title: 'Sugestão aceita', text: rec.title });
            focusCard();
          }}
        />
      )}
    </PageFrame>
  );
}
