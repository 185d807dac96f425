// A line diff as the user reads it: added and removed lines marked (also for
// screen readers), long unchanged stretches folded around the changes.
import { useMemo } from 'preact/hooks';
import { diffLines, diffStats, foldContext } from '../lib/diff';

// `fold` = false shows every line (a whole-document comparison).
export function LineDiff({
  before,
  after,
  label,
  fold = true,
}: {
  before: string;
  after: string;
  label: string;
  fold?: boolean;
}) {
  const lines = useMemo(() => diffLines(before, after), [before, after]);
  const folded = useMemo(() => (fold ? foldContext(lines) : lines), [lines, fold]);
  const stats = diffStats(lines);
  return (
    <div class="line-diff">
      <p class="small">
        <span class="diff-add-count">+{stats.added}</span> <span class="diff-del-count">−{stats.removed}</span> linhas
      </p>
      {stats.added === 0 && stats.removed === 0 ? (
        <p class="muted">Sem diferenças: o conteúdo é igual ao atual.</p>
      ) : (
        <pre class="diff" aria-label={label}>
          {folded.map((l, i) =>
            l.op === 'fold' ? (
              <div key={i} class="diff-line diff-fold">
                ⋯ {l.count} {l.count === 1 ? 'linha igual' : 'linhas iguais'}
              </div>
            ) : (
              <div key={i} class={`diff-line diff-${l.op}`}>
                <span class="diff-sign" aria-hidden="true">
                  {l.op === 'add' ? '+' : l.op === 'del' ? '−' : ' '}
                </span>
                <span class="sr-only">{l.op === 'add' ? 'adicionada: ' : l.op === 'del' ? 'removida: ' : ''}</span>
                {l.text || ' '}
              </div>
            ),
          )}
        </pre>
      )}
    </div>
  );
}
