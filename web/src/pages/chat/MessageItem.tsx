// One message of a thread: the user's text as typed; an answer as sanitised
// Markdown with the sessions it read and the proposals it put in the review
// queue; a stopped or failed answer said as such.
import { Link } from '../../components/Link';
import { Markdown } from '../../components/Markdown';
import { formatDateTime, shortId } from '../../lib/format';
import { parseSources, parseSuggestionIds, sourceDetail, type ChatMessage } from '../../lib/chat';
import { CreatedSuggestions } from './CreatedSuggestions';

export function MessageItem({ m }: { m: ChatMessage }) {
  const user = m.role === 'user';
  const sources = user ? [] : parseSources(m.sources);
  const created = user ? [] : parseSuggestionIds(m.suggestions);
  return (
    <article
      class={`chat-msg chat-msg-${user ? 'user' : 'assistant'} chat-msg-${m.status}`}
      data-seq={m.seq}
      data-role={m.role}
      data-status={m.status}
      aria-label={user ? 'Sua mensagem' : 'Resposta do modelo'}
    >
      <header class="chat-msg-head small muted">
        <span>{user ? 'Você' : 'Modelo'}</span>
        <time dateTime={new Date(m.created_at).toISOString()}>{formatDateTime(m.created_at)}</time>
      </header>
      {user && <p class="chat-user-text">{m.content}</p>}
      {!user && m.status === 'ok' && <Markdown source={m.content} />}
      {!user && m.status === 'stopped' && (
        <>
          <p class="chat-stopped">Resposta interrompida</p>
          {m.content.trim() && <Markdown source={m.content} />}
        </>
      )}
      {!user && m.status === 'failed' && (
        <div class="chat-failed">
          <p class="error-text">Falha ao gerar a resposta</p>
          <pre class="chat-failed-text">{m.content || 'O modelo não respondeu.'}</pre>
        </div>
      )}
      {sources.length > 0 && (
        <section class="chat-sources" aria-label="Fontes da resposta">
          <h3 class="small">Fontes ({sources.length})</h3>
          <ul>
            {sources.map((s) => (
              <li key={s.session_id} data-session={s.session_id}>
                <Link href={`/historico/${encodeURIComponent(s.session_id)}`}>{s.title.trim() || `Sessão ${shortId(s.session_id)}`}</Link>
                <span class="muted small"> · {sourceDetail(s)}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
      {created.length > 0 && <CreatedSuggestions ids={created} />}
    </article>
  );
}
