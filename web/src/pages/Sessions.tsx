// Every session, and (below /sessoes/{id}) the terminal of one session.
import { PageFrame } from '../components/PageFrame';
import { NewSessionDialog } from '../components/NewSessionDialog';
import { SessionList } from '../components/SessionList';
import { setSearchParam, useSearchParam } from '../router';
import type { PageProps } from './types';
import { lazy } from '../components/Lazy';

// The terminal page (xterm, the handoff and key bar) loads on first use.
const SessionTerminal = lazy(() => import('./SessionTerminal').then((m) => m.SessionTerminal));

export function Sessions({ page, rest }: PageProps) {
  const creating = useSearchParam('nova') === '1';
  if (rest.length > 0) return <SessionTerminal id={rest[0]} />;
  return (
    <PageFrame
      page={page}
      actions={
        <>
          <button class="btn btn-primary" onClick={() => setSearchParam('nova', '1')}>
            Nova sessão livre
          </button>
        </>
      }
    >
      <SessionList />
      {creating && <NewSessionDialog onClose={() => setSearchParam('nova', '')} />}
    </PageFrame>
  );
}
