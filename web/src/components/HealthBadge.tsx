import { useEffect, useState } from 'preact/hooks';
import { health } from '../api';

type State = 'checking' | 'ok' | 'down';

const LABEL: Record<State, string> = {
  checking: 'Verificando servidor…',
  ok: 'Servidor ativo',
  down: 'Servidor indisponível',
};

// Shows whether the server answers /api/health; checks again when the tab
// regains focus or the network returns, and every 30 s while it is down.
export function HealthBadge() {
  const [state, setState] = useState<State>('checking');
  useEffect(() => {
    let timer: number | undefined;
    let ctl: AbortController | undefined;
    const check = async () => {
      ctl?.abort();
      ctl = new AbortController();
      const c = ctl;
      window.clearTimeout(timer);
      try {
        const h = await health(c.signal);
        setState(h.status === 'ok' ? 'ok' : 'down');
      } catch (e) {
        if ((e as Error).name === 'AbortError') return;
        setState('down');
        timer = window.setTimeout(check, 30000);
      }
    };
    check();
    const onVisible = () => document.visibilityState === 'visible' && check();
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('online', check);
    window.addEventListener('focus', check);
    return () => {
      ctl?.abort();
      window.clearTimeout(timer);
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('online', check);
      window.removeEventListener('focus', check);
    };
  }, []);
  return (
    <div class={`health health-${state}`} role="status" aria-live="polite" data-testid="health">
      <span class="dot" aria-hidden="true" />
      <span class="label">{LABEL[state]}</span>
    </div>
  );
}
