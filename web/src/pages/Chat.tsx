// The history chat: the list of threads beside the open one (or the form of a
// new one). Each thread has its address, so a reload or Back lands on it; on
// a phone the list and the thread are separate views.
import { Link } from '../components/Link';
import { PageFrame } from '../components/PageFrame';
import { NEW_THREAD_HREF } from '../lib/chat';
import type { PageProps } from './types';
import { NewThread } from './chat/NewThread';
import { ThreadList } from './chat/ThreadList';
import { ThreadView } from './chat/ThreadView';

export function Chat({ page, rest }: PageProps) {
  const [first] = rest;
  const open = first ?? '';
  return (
    <PageFrame
      page={page}
      actions={
        <Link class="btn btn-primary" href={NEW_THREAD_HREF}>
          Nova conversa
        </Link>
      }
    >
      <div class={`chat-layout ${open ? 'chat-open' : ''}`}>
        <aside class="chat-side" aria-label="Conversas">
          <ThreadList current={open} />
        </aside>
        <div class="chat-main">
          {open && (
            <p class="chat-back">
              <Link href="/chat">← Todas as conversas</Link>
            </p>
          )}
          {!open && (
            <div class="panel chat-hint">
              <p class="muted">
                Escolha uma conversa ao lado ou comece uma nova: o modelo responde com base nas sessões do escopo escolhido e
                pode propor sugestões para a fila de revisão.
              </p>
            </div>
          )}
          {open === 'novo' && <NewThread />}
          {open && open !== 'novo' && <ThreadView key={open} id={open} />}
        </div>
      </div>
    </PageFrame>
  );
}
