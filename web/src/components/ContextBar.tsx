// How full a session's context window is, coloured against the handoff threshold.
import { contextLevel, contextPercent, formatTokens } from '../lib/format';
import { useHandoffThreshold } from '../lib/serverSettings';

export function ContextBar({ used, limit, compact }: { used: number; limit: number; compact?: boolean }) {
  const pct = contextPercent(used, limit);
  const threshold = useHandoffThreshold();
  if (pct === undefined)
    return <span class="context-none muted">{compact ? '—' : 'Contexto ainda não medido'}</span>;
  const level = contextLevel(pct, threshold);
  const label = `Contexto: ${pct}% (${formatTokens(used)} de ${formatTokens(limit)} tokens)`;
  return (
    <span class={`context context-${level}`} title={label}>
      <span
        class="context-track"
        role="progressbar"
        aria-label="Uso do contexto"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct}
        aria-valuetext={label}
      >
        <span class="context-fill" style={{ width: `${pct}%` }} />
      </span>
      <span class="context-text">
        {pct}%{!compact && <span class="muted"> · {formatTokens(used)} / {formatTokens(limit)}</span>}
      </span>
    </span>
  );
}
