// The model is answering: the time spent so far and the button that stops it.
import { thinkingText } from '../../lib/chat';
import { useElapsed } from '../../lib/useElapsed';

export function Thinking({ since, stopping, onStop }: { since: number; stopping: boolean; onStop: () => void }) {
  const elapsed = useElapsed(true, since);
  return (
    <div class="chat-thinking" data-testid="thinking">
      <span class="spinner" aria-hidden="true" />
      <span class="sr-only" role="status">
        O modelo está respondendo.
      </span>
      <span class="chat-thinking-text">{thinkingText(elapsed)}</span>
      <button type="button" class="btn btn-small btn-danger-outline" onClick={onStop} disabled={stopping}>
        {stopping ? 'Parando…' : 'Parar'}
      </button>
    </div>
  );
}
