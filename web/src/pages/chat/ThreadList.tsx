// The threads, most recently updated first: title, scope and date, the open
// one marked, and one whose answer is being produced marked as such. Any chat
// event reads the list again.
import { Link } from '../../components/Link';
import { Empty, ErrorBox, Loading } from '../../components/States';
import { useLiveReload } from '../../events';
import { EV } from '../../eventCatalog';
import { formatDateTime } from '../../lib/format';
import { listThreads, NEW_THREAD_HREF, scopeSummary, sortThreads, threadHref, threadTitle } from '../../lib/chat';
import { useAsync } from '../../lib/useAsync';
import { useProjectNames } from './useProjectNames';

const LIST_EVENTS = [EV.chatMessage, EV.chatStarted] as const;

export function ThreadList({ current }: { current: string }) {
  const threads = useAsync(listThreads, []);
  const { names } = useProjectNames();
  useLiveReload(LIST_EVENTS, threads.reload);

  if (threads.loading) return <Loading label="Carregando as conversas…" />;
  if (threads.error)
    return <ErrorBox message={`Não foi possível listar as conversas: ${threads.error}`} onRetry={threads.reload} />;
  const list = sortThreads(threads.data ?? []);
  if (list.length === 0)
    return (
      <Empty
        title="Nenhuma conversa ainda"
        actions={
          <Link class="btn btn-small" href={NEW_THREAD_HREF}>
            Nova conversa
          </Link>
        }
      >
        Pergunte sobre as suas sessões passadas: cada resposta usa as transcrições mais relevantes do escopo.
      </Empty>
    );
  return (
    <ul class="chat-threads" aria-label="Lista de conversas">
      {list.map((t) => {
        const here = t.id === current;
        return (
          <li key={t.id} class={`chat-thread-row ${here ? 'chat-thread-current' : ''}`} data-thread={t.id}>
            <Link href={threadHref(t.id)} aria-current={here ? 'page' : undefined} class="chat-thread-link">
              <span class="chat-thread-title">{threadTitle(t)}</span>
              <span class="muted small chat-thread-scope">{scopeSummary(t.scope_object, names)}</span>
              <span class="chat-thread-meta small muted">
                <time dateTime={new Date(t.updated_at).toISOString()}>{formatDateTime(t.updated_at)}</time>
                {t.running_since !== null && (
                  <span class="badge badge-active" data-testid="thread-running">
                    respondendo…
                  </span>
                )}
              </span>
            </Link>
          </li>
        );
      })}
    </ul>
  );
}
