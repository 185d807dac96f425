// The server's state in the header, read from the live event stream: while
// the stream is down the page shows stale data and nothing new arrives, so
// the user is told, and told again when the stream is back.
import { useEffect, useState } from 'preact/hooks';
import { events, type StreamStatus } from '../events';

type State = 'checking' | 'ok' | 'down';

const LABEL: Record<State, string> = {
  checking: 'Conectando ao servidor…',
  ok: 'Servidor ativo',
  down: 'Servidor desconectado',
};

const TITLE: Record<State, string> = {
  checking: 'Abrindo a conexão de atualizações ao vivo.',
  ok: 'As atualizações ao vivo estão chegando.',
  down: 'Sem conexão com o servidor Kelvra: as atualizações ao vivo estão paradas. Tentando reconectar…',
};

// A stream that opened is the server answering; one that closed (or failed to
// open) is the server away; reconnect attempts keep the last verdict.
function next(state: State, status: StreamStatus): State {
  if (status === 'open') return 'ok';
  if (status === 'closed') return 'down';
  return state;
}

export function HealthBadge() {
  const [state, setState] = useState<State>(() => (events.status() === 'open' ? 'ok' : 'checking'));
  useEffect(() => events.onStatus((s) => setState((prev) => next(prev, s))), []);
  return (
    <div class={`health health-${state}`} role="status" aria-live="polite" data-testid="health" title={TITLE[state]}>
      <span class="dot" aria-hidden="true" />
      <span class="label">{LABEL[state]}</span>
    </div>
  );
}
