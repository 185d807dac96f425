// Tells the user when live updates are interrupted (the event stream is
// reconnecting); hidden while they flow.
import { useEffect, useState } from 'preact/hooks';
import { useStreamStatus } from '../events';

export function LiveBadge() {
  const status = useStreamStatus();
  const [seenOpen, setSeenOpen] = useState(false);
  useEffect(() => {
    if (status === 'open') setSeenOpen(true);
  }, [status]);
  if (status === 'open' || !seenOpen) return null;
  return (
    <div class="live-badge" role="status" data-testid="live-badge">
      Atualização ao vivo interrompida — reconectando…
    </div>
  );
}
