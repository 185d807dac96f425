// Every session, and (below /sessoes/{id}) the terminal of one session.
import { NewSessionDialog } from '../components/NewSessionDialog';
import { SessionList } from '../components/SessionList';
import { setSearchParam, useSearchParam } from '../router';
import type { PageProps } from './index';
import { SessionTerminal } from './SessionTerminal';

export function Sessions({ page, rest }: PageProps) {
  const creating = useSearchParam('nova') === '1';
  if (rest.length > 0) return <SessionTerminal id={rest[0]} />;
  return (
    <section class="page" aria-labelledby="page-title">
      <header class="page-head">
        <div>
          <h1 id="page-title">{page.title}</h1>
          <p class="muted">{page.blurb}</p>
        </div>
        <div class="actions">
          <button class="btn btn-primary" onClick={() => setSearchParam('nova', '1')}>
            Nova sessão livre
          </button>
        </div>
      </header>
      <SessionList />
      {creating && <NewSessionDialog onClose={() => setSearchParam('nova', '')} />}
    </section>
  );
}
