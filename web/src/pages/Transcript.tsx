// One session's transcript as its CLI stored it: who said what, in order,
// each tool call as one line ("Bash · npm install") with its result folded
// under it, long contents cut until asked for; loaded by pages of events,
// opened at ?seq=N with that event highlighted. A launched session shows its
// imported copy.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { getProject, getSession, getTranscript, type TranscriptEvent } from '../api';
import { ImportNowButton } from '../components/ImportNowButton';
import { Link } from '../components/Link';
import { Markdown } from '../components/Markdown';
import { Empty, ErrorBox, Loading } from '../components/States';
import { StatusBadge } from '../components/StatusBadge';
import { EV } from '../eventCatalog';
import { adapterName, formatDateTime } from '../lib/format';
import { originName, sessionDates } from '../lib/history';
import { displayStatus, sessionTitle } from '../lib/sessionView';
import {
  earlierOffset,
  hasEarlier,
  hasLater,
  isLong,
  isMarkdown,
  isText,
  kindName,
  mergePage,
  previewLine,
  readSeq,
  roleName,
  shortened,
  startsFolded,
  TRANSCRIPT_PAGE_SIZE,
  windowOf,
  type TranscriptWindow,
} from '../lib/transcript';
import { pairToolCalls, prettyInput, splitOmitted, toolSummary } from '../lib/toolCalls';
import { useAsync } from '../lib/useAsync';
import { useDebouncedReload } from '../lib/useDebouncedReload';
import { useSearchParam } from '../router';
import '../history.css';

async function loadSession(id: string) {
  const session = await getSession(id);
  const project = session.project_id ? await getProject(session.project_id).catch(() => undefined) : undefined;
  return { session, projectName: project?.name ?? '' };
}

const intFmt = new Intl.NumberFormat('pt-BR');

export function Transcript({ id }: { id: string }) {
  const seqParam = useSearchParam('seq');
  const seq = readSeq(seqParam ? `?seq=${seqParam}` : '');
  const info = useAsync(() => loadSession(id), [id]);
  // The first page: the start, or the one that holds the event asked for.
  const first = useAsync(
    () => getTranscript(id, seq === undefined ? { offset: 0, limit: TRANSCRIPT_PAGE_SIZE } : { seq, limit: TRANSCRIPT_PAGE_SIZE }),
    [id, seq],
  );
  const [win, setWin] = useState<TranscriptWindow | undefined>();
  const winRef = useRef(win);
  winRef.current = win;
  // Each call with its result under it; a call and its result on two pages
  // come together once both are loaded.
  const items = useMemo(() => pairToolCalls(win?.events ?? []), [win?.events]);
  const [more, setMore] = useState<'earlier' | 'later' | undefined>();
  const [moreError, setMoreError] = useState<string | undefined>();

  useEffect(() => {
    setWin(first.data ? windowOf(first.data) : undefined);
    setMoreError(undefined);
  }, [first.data]);

  const load = async (which: 'earlier' | 'later') => {
    const w = winRef.current;
    if (!w) return;
    setMore(which);
    setMoreError(undefined);
    try {
      const offset = which === 'later' ? w.end : earlierOffset(w);
      const limit = which === 'later' ? TRANSCRIPT_PAGE_SIZE : w.start - offset;
      const page = await getTranscript(id, { offset, limit });
      setWin((cur) => mergePage(cur, page));
    } catch (e) {
      setMoreError((e as Error).message);
    } finally {
      setMore(undefined);
    }
  };

  // New events (a running session imported again) extend the end; the
  // header follows renames and the end of the session.
  const refresh = async () => {
    info.reload();
    const w = winRef.current;
    if (!w) return first.reload();
    try {
      const page = await getTranscript(id, { offset: w.end, limit: TRANSCRIPT_PAGE_SIZE });
      // A launched session's copy was imported meanwhile: start over with it.
      if (page.session_id !== w.sessionId) return first.reload();
      // An empty transcript shows what arrived; otherwise only the count
      // grows, and the new events come with "carregar mais".
      setWin((cur) => (!cur ? cur : cur.end === 0 ? mergePage(cur, page) : { ...cur, total: page.total, pruned: page.pruned }));
    } catch {
      // The next event or a reload tries again.
    }
  };
  useDebouncedReload([EV.sessionUpdated, EV.sessionImported, EV.sessionEnded, EV.importFinished], refresh, (e) => {
    if (e.type === EV.importFinished) return true;
    const target = e.payload.id;
    return target === id || target === winRef.current?.sessionId;
  });

  // The event asked for comes into view once, highlighted and focused (the
  // list shows once both the session and the page of events are loaded,
  // whichever comes last).
  const shownFor = useRef('');
  useEffect(() => {
    if (seq === undefined || !win) return;
    const key = `${id}:${seq}`;
    if (shownFor.current === key) return;
    const el = document.querySelector<HTMLElement>(`[data-seq="${seq}"]`);
    if (!el) return;
    shownFor.current = key;
    el.scrollIntoView({ block: 'center' });
    el.focus({ preventScroll: true });
  }, [win, seq, id, info.data]);

  if (info.loading) return <section class="page"><Loading label="Carregando sessão…" /></section>;
  if (info.error || !info.data)
    return (
      <section class="page" aria-labelledby="page-title">
        <h1 id="page-title">Transcrição</h1>
        <ErrorBox message={info.error ?? 'Sessão não encontrada.'} onRetry={info.reload} />
        <p>
          <Link href="/historico">Voltar ao histórico</Link>
        </p>
      </section>
    );

  const { session: s, projectName } = info.data;
  const dates = sessionDates(s);
  const pruned = Boolean(win?.pruned || s.transcript_pruned);
  const copy = win && win.sessionId !== s.id;

  return (
    <section class="page tr-page" aria-labelledby="page-title">
      <nav class="crumbs page-crumbs" aria-label="Caminho">
        <Link href="/historico">Histórico</Link>
        <span class="crumb-sep" aria-hidden="true">
          /
        </span>
        <span class="crumb-current">Transcrição</span>
      </nav>
      <header class="page-head tr-head">
        <div>
          <h1 id="page-title">{sessionTitle(s)}</h1>
          <p class="muted tr-facts">
            <span>{adapterName(s.adapter)}</span>
            <span>{s.project_id ? <Link href={`/projetos/${s.project_id}`}>{projectName || 'Projeto'}</Link> : 'Sem projeto'}</span>
            <span>{originName(s.mode)}</span>
            <span>início {formatDateTime(dates.start)}</span>
            <span>última atualização {formatDateTime(dates.updated)}</span>
            {win && <span>{win.total === 1 ? '1 evento' : `${intFmt.format(win.total)} eventos`}</span>}
          </p>
        </div>
        <div class="actions">
          {s.status !== 'observed' && <StatusBadge status={displayStatus(s)} />}
          {s.mode === 'wrapper' && (
            <Link href={`/sessoes/${s.id}`} class="btn">
              Abrir sessão
            </Link>
          )}
        </div>
      </header>

      {pruned && (
        <div class="banner banner-info" role="status">
          <div>
            <strong>Transcrição podada</strong>
            <p class="small">
              A política de retenção apagou os eventos antigos desta sessão; o que restou aparece abaixo, com o resumo e os
              dados da sessão.
            </p>
          </div>
        </div>
      )}
      {copy && <p class="muted small">Esta é a conversa que a CLI gravou para esta sessão, importada dos arquivos dela.</p>}

      {first.loading && <Loading label="Carregando a transcrição…" />}
      {first.error && <ErrorBox message={`Não foi possível carregar a transcrição: ${first.error}`} onRetry={first.reload} />}
      {win && win.total === 0 &&
        (s.mode === 'wrapper' && !copy && !pruned ? (
          <Empty title="A transcrição ainda não foi importada" actions={<ImportNowButton primary />}>
            O Kelvra lê a conversa dos arquivos que a CLI grava. Ela aparece aqui depois da próxima importação, que roda
            sozinha de tempos em tempos; para não esperar, importe agora.
          </Empty>
        ) : (
          <Empty title="Nenhum evento nesta transcrição">
            {pruned ? 'Os eventos foram apagados pela retenção.' : 'A CLI não gravou mensagens para esta sessão.'}
          </Empty>
        ))}

      {win && win.events.length > 0 && (
        <>
          {hasEarlier(win) && (
            <div class="tr-more">
              <button type="button" class="btn" disabled={more !== undefined} onClick={() => load('earlier')}>
                {more === 'earlier' ? 'Carregando…' : 'Carregar anteriores'}
              </button>
              <span class="muted small">
                {intFmt.format(win.start)} {win.start === 1 ? 'evento antes' : 'eventos antes'}
              </span>
            </div>
          )}
          <ol class="tr-list" aria-label="Eventos da transcrição">
            {items.map((it) =>
              it.type === 'call' ? (
                <ToolCallItem
                  key={it.call.seq}
                  call={it.call}
                  result={it.result}
                  seq={seq}
                  base={s.source_dir || s.workspace_dir}
                  later={hasLater(win)}
                />
              ) : (
                <EventItem key={it.event.seq} e={it.event} highlighted={it.event.seq === seq} />
              ),
            )}
          </ol>
          <div class="tr-more">
            {moreError && <ErrorBox message={moreError} />}
            <span class="muted small" aria-live="polite" data-testid="tr-range">
              Eventos {intFmt.format(win.start + 1)}–{intFmt.format(win.end)} de {intFmt.format(win.total)}
            </span>
            {hasLater(win) && (
              <button type="button" class="btn" disabled={more !== undefined} onClick={() => load('later')}>
                {more === 'later' ? 'Carregando…' : 'Carregar mais'}
              </button>
            )}
          </div>
        </>
      )}
    </section>
  );
}

// The event's number and time.
function When({ e }: { e: TranscriptEvent }) {
  return (
    <span class="tr-when muted small">
      #{e.seq}
      {e.created_at ? ` · ${formatDateTime(e.created_at)}` : ''}
    </span>
  );
}

// The mark of a tool that failed, in the error colour.
function FailedMark() {
  return (
    <span class="tr-failed-mark" title="A ferramenta informou erro">
      <span aria-hidden="true">✕ </span>falhou
    </span>
  );
}

function EventItem({ e, highlighted }: { e: TranscriptEvent; highlighted: boolean }) {
  const folded = startsFolded(e);
  const head = (
    <>
      <span class={`tr-role tr-role-${e.role}`}>{roleName(e.role)}</span>
      {!isText(e.kind) && <span class="tr-kind">{kindName(e.kind)}</span>}
      {e.tool && <span class="tr-tool">{e.tool}</span>}
      {e.is_error && <FailedMark />}
    </>
  );
  const when = <When e={e} />;
  return (
    <li
      class={`tr-event tr-event-${e.role} ${highlighted ? 'tr-hl' : ''}`}
      data-seq={e.seq}
      tabIndex={highlighted ? -1 : undefined}
      aria-current={highlighted ? 'true' : undefined}
    >
      {folded ? (
        <details class="tr-fold" open={highlighted}>
          <summary>
            <span class="tr-meta">
              {head}
              {when}
            </span>
            <span class="tr-preview">{previewLine(e.content)}</span>
          </summary>
          <EventBody e={e} />
        </details>
      ) : (
        <>
          <div class="tr-meta">
            {head}
            {when}
          </div>
          <EventBody e={e} />
        </>
      )}
    </li>
  );
}

function EventBody({ e }: { e: TranscriptEvent }) {
  const long = isLong(e.content);
  const [all, setAll] = useState(false);
  const text = long && !all ? shortened(e.content) : e.content;
  return (
    <div class={`tr-body ${long && !all ? 'tr-cut' : ''}`}>
      {isMarkdown(e) ? (
        <Markdown source={text} />
      ) : isText(e.kind) ? (
        <div class="tr-text">{text}</div>
      ) : (
        <ToolText text={text} />
      )}
      {long && (
        <button type="button" class="link-btn small tr-all" aria-expanded={all} onClick={() => setAll(!all)}>
          {all ? 'mostrar menos' : 'mostrar tudo'}
        </button>
      )}
    </div>
  );
}

// A tool call as one line, "<tool> · <what it did>", marked when it failed;
// opened, the result under it, and on request the whole input and result.
// Opens by itself when the call or its result is the event asked for.
function ToolCallItem({
  call,
  result,
  seq,
  base,
  later,
}: {
  call: TranscriptEvent;
  result?: TranscriptEvent;
  // The event asked for in the address.
  seq?: number;
  // The session's folder: paths under it are shown from there.
  base: string;
  // Whether events after the loaded ones exist (the result may be there).
  later: boolean;
}) {
  const callHl = call.seq === seq;
  const resultHl = result !== undefined && result.seq === seq;
  const [open, setOpen] = useState(callHl || resultHl);
  // A hit in the call may be anywhere in its input: show all of it.
  const [all, setAll] = useState(callHl);
  useEffect(() => {
    if (callHl || resultHl) setOpen(true);
    if (callHl) setAll(true);
  }, [callHl, resultHl]);
  const failed = Boolean(result?.is_error);
  const summary = toolSummary(call.tool, call.content, base);
  const tool = call.tool || 'Ferramenta';
  const long = result !== undefined && isLong(result.content);
  const shown = result === undefined ? '' : long && !all ? shortened(result.content) : result.content;
  return (
    <li
      class={`tr-event tr-event-tool tr-call ${failed ? 'tr-call-failed' : ''} ${callHl ? 'tr-hl' : ''}`}
      data-seq={call.seq}
      tabIndex={callHl ? -1 : undefined}
      aria-current={callHl ? 'true' : undefined}
    >
      <details class="tr-fold" open={open} onToggle={(e) => setOpen(e.currentTarget.open)}>
        <summary>
          <span class="tr-meta tr-call-line">
            <span class="tr-call-title">
              <span class="tr-tool-name">{tool}</span>
              {summary && (
                <>
                  {' · '}
                  <span class="tr-call-summary">{summary}</span>
                </>
              )}
            </span>
            {failed && <FailedMark />}
            <When e={call} />
          </span>
        </summary>
        {open && (
          <div class="tr-body tr-call-body">
            {all && (
              <section class="tr-io" aria-label={`Entrada de ${tool}`}>
                <h3 class="tr-io-head">Entrada</h3>
                <ToolText text={prettyInput(call.content)} />
              </section>
            )}
            {result ? (
              <section
                class={`tr-io tr-result ${failed ? 'tr-result-failed' : ''} ${resultHl ? 'tr-hl' : ''} ${long && !all ? 'tr-cut' : ''}`}
                aria-label={`${failed ? 'Erro' : 'Resultado'} de ${tool}`}
                data-seq={result.seq}
                tabIndex={resultHl ? -1 : undefined}
                aria-current={resultHl ? 'true' : undefined}
              >
                <h3 class="tr-io-head">
                  {failed ? 'Erro' : 'Resultado'} <When e={result} />
                </h3>
                {shown.trim() ? <ToolText text={shown} /> : <p class="muted small">Resultado vazio.</p>}
              </section>
            ) : (
              <p class="muted small">
                {later ? 'O resultado não está entre os eventos carregados.' : 'A CLI não gravou resultado para esta chamada.'}
              </p>
            )}
            <button type="button" class="link-btn small tr-all" aria-expanded={all} onClick={() => setAll(!all)}>
              {all ? 'mostrar menos' : 'mostrar tudo'}
            </button>
          </div>
        )}
      </details>
    </li>
  );
}

// An input or result as the tool saw it, with the note of the bytes the
// server left out of a very long one.
function ToolText({ text }: { text: string }) {
  const cut = splitOmitted(text);
  if (!cut) return <pre class="tr-pre">{text}</pre>;
  return (
    <pre class="tr-pre">
      {cut.head}
      <span class="tr-omitted" role="note" title="O Kelvra guarda o início e o fim de entradas e resultados muito longos">
        [… {intFmt.format(cut.omitted)} bytes omitidos …]
      </span>
      {cut.tail}
    </pre>
  );
}
