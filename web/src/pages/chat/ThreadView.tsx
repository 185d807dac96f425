// One thread: its scope, its messages, the waiting state while an answer is
// produced (here or in another tab: the server says since when) with the
// stop button, and the composer. Any chat event of this thread reads it again.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError } from '../../api';
import { Link } from '../../components/Link';
import { Empty, ErrorBox, Loading } from '../../components/States';
import { useLiveReload } from '../../events';
import { EV } from '../../eventCatalog';
import { adapterName } from '../../lib/format';
import { getThread, scopeSummary, sendMessage, stopThread, threadTitle, type ThreadWithMessages } from '../../lib/chat';
import { useAsync } from '../../lib/useAsync';
import { Composer } from './Composer';
import { MessageItem } from './MessageItem';
import { Thinking } from './Thinking';
import { useProjectNames } from './useProjectNames';

const THREAD_EVENTS = [EV.chatMessage, EV.chatStarted] as const;

// The thread, or null when there is no such thread.
const loadThread = (id: string) =>
  getThread(id).catch((e: unknown): ThreadWithMessages | null => {
    if (e instanceof ApiError && e.status === 404) return null;
    throw e;
  });

export function ThreadView({ id }: { id: string }) {
  const got = useAsync(() => loadThread(id), [id]);
  const { names } = useProjectNames();
  // When this tab sent the message being answered (before the server says so).
  const [sentAt, setSentAt] = useState<number | undefined>();
  const [error, setError] = useState<string | undefined>();
  const [draft, setDraft] = useState('');
  const [stopping, setStopping] = useState(false);
  const mounted = useRef(true);
  const endRef = useRef<HTMLDivElement>(null);
  useEffect(() => () => void (mounted.current = false), []);
  useLiveReload(THREAD_EVENTS, got.reload, (e) => e.payload.thread_id === id);

  const count = got.data?.messages.length ?? 0;
  useEffect(() => {
    if (count > 0) endRef.current?.scrollIntoView({ block: 'nearest' });
  }, [count]);

  if (got.loading) return <Loading label="Carregando a conversa…" />;
  if (got.error) return <ErrorBox message={`Não foi possível abrir a conversa: ${got.error}`} onRetry={got.reload} />;
  if (!got.data)
    return (
      <Empty title="Conversa não encontrada" actions={<Link href="/chat">Ver todas as conversas</Link>}>
        Ela pode ter sido apagada, ou o endereço está incompleto.
      </Empty>
    );
  const { thread, messages } = got.data;
  const since = thread.running_since ?? sentAt;
  const running = since !== undefined;

  const send = (text: string) => {
    setError(undefined);
    setSentAt(Date.now());
    setDraft('');
    // Leaving the page lets the answer go on; only the stop button ends it.
    sendMessage(id, text)
      .catch((e: unknown) => {
        if (!mounted.current) return;
        const err = e as Error;
        setError(err.message || String(err));
        // A message the server refused was not stored: give it back to edit.
        if (e instanceof ApiError && e.status >= 400 && e.status < 500) setDraft((d) => d || text);
      })
      .finally(() => {
        if (!mounted.current) return;
        setSentAt(undefined);
        got.reload();
      });
  };

  const stop = () => {
    setStopping(true);
    setError(undefined);
    stopThread(id)
      .catch((e: Error) => mounted.current && setError(`Não foi possível parar: ${e.message || String(e)}`))
      .finally(() => {
        if (!mounted.current) return;
        setStopping(false);
        got.reload();
      });
  };

  return (
    <section class="panel chat-thread" aria-labelledby="chat-thread-title" data-thread={thread.id} data-running={running}>
      <header class="chat-thread-head">
        <h2 id="chat-thread-title">{threadTitle(thread)}</h2>
        <p class="muted small" data-testid="thread-scope">
          {scopeSummary(thread.scope_object, names)} · responde{' '}
          {thread.provider ? adapterName(thread.provider) : 'a CLI padrão'}
          {thread.model ? ` (${thread.model})` : ''}
        </p>
      </header>
      <div class="chat-messages" role="log" aria-label="Mensagens">
        {messages.length === 0 && !running && (
          <p class="muted chat-empty">Nenhuma mensagem ainda. Pergunte algo sobre as sessões deste escopo.</p>
        )}
        {messages.map((m) => (
          <MessageItem key={m.seq} m={m} />
        ))}
      </div>
      {running && <Thinking since={since} stopping={stopping} onStop={stop} />}
      <div ref={endRef} />
      <Composer
        value={draft}
        onInput={setDraft}
        disabled={running}
        onSend={send}
        error={error}
        autoFocus={messages.length === 0}
      />
    </section>
  );
}
