// One suggestion of the review queue: type, title, an excerpt of what it
// proposes, where it came from (origin, session, project), its age, the
// evidence on demand, and the actions while it is still open.
import { useMemo, useState } from 'preact/hooks';
import { revertSuggestion, type Suggestion } from '../api';
import { formatDateTime, formatRelative } from '../lib/format';
import {
  canRetype,
  isOpen,
  originLabel,
  parsePayload,
  payloadString,
  RETYPE_TYPES,
  statusLabel,
  typeLabel,
} from '../lib/suggestions';
import { notify } from '../lib/notices';
import { ConfirmDialog } from './ConfirmDialog';
import { Link } from './Link';

export type CardAction = 'accept' | 'reject' | 'defer';

export function SuggestionCard({
  suggestion: s,
  projectName,
  current,
  checked,
  busy,
  onCheck,
  onSelect,
  onAction,
  onRetype,
}: {
  suggestion: Suggestion;
  projectName: string | undefined;
  // The one the keyboard acts on.
  current: boolean;
  checked: boolean;
  busy: boolean;
  // Absent where there is nothing to select among (one card on its own).
  onCheck?: (on: boolean) => void;
  onSelect: () => void;
  onAction: (a: CardAction) => void;
  onRetype: (type: string) => void;
}) {
  const excerpt = useMemo(() => payloadString(parsePayload(s.payload), 'content').trim(), [s.payload]);
  const titleId = `sug-${s.id}-title`;
  return (
    <article
      class={`sug-card ${current ? 'sug-current' : ''} ${checked ? 'sug-checked' : ''}`}
      data-suggestion={s.id}
      aria-labelledby={titleId}
      aria-current={current ? 'true' : undefined}
      tabIndex={-1}
      onClick={onSelect}
    >
      <div class="sug-head">
        {onCheck && (
          <input
            type="checkbox"
            class="sug-check"
            checked={checked}
            aria-label={`Selecionar “${s.title}”`}
            onChange={(e) => onCheck(e.currentTarget.checked)}
          />
        )}
        <div class="sug-heading">
          <div class="tags sug-tags">
            <span class={`badge sug-type sug-type-${s.type.replace(/[^a-z]/g, '-')}`}>{typeLabel(s.type)}</span>
            {s.status !== 'pending' && <span class={`badge sug-status-${s.status}`}>{statusLabel(s.status)}</span>}
          </div>
          <h2 id={titleId} class="sug-title">
            {s.title}
          </h2>
        </div>
      </div>
      {excerpt && <p class="sug-excerpt clamp-2 small">{excerpt}</p>}
      <p class="sug-meta small muted">
        <span>
          {s.project_id ? (
            <Link href={`/projetos/${s.project_id}`}>{projectName ?? 'Projeto'}</Link>
          ) : (
            'Sem projeto'
          )}
        </span>
        <span>origem: {originLabel(s.origin)}</span>
        {s.session_id && (
          <span>
            <Link href={`/sessoes/${s.session_id}`}>sessão que relatou</Link>
          </span>
        )}
        <time dateTime={new Date(s.created_at).toISOString()} title={formatDateTime(s.created_at)}>
          {formatRelative(s.created_at)}
        </time>
      </p>
      {s.evidence.trim() && (
        <details class="sug-evidence">
          <summary>Evidência</summary>
          <p class="small">{s.evidence}</p>
        </details>
      )}
      {s.status === 'auto_applied' && <UndoAutoApplied suggestion={s} />}
      {isOpen(s) && (
        <div class="sug-actions">
          <button type="button" class="btn btn-small btn-primary" disabled={busy} onClick={() => onAction('accept')}>
            Aceitar…
          </button>
          <button type="button" class="btn btn-small" disabled={busy} onClick={() => onAction('reject')}>
            Rejeitar
          </button>
          {s.status === 'pending' && (
            <button type="button" class="btn btn-small" disabled={busy} onClick={() => onAction('defer')}>
              Adiar
            </button>
          )}
          {canRetype(s) && (
            <div class="field field-inline sug-retype">
              <label for={`sug-${s.id}-type`} class="small">
                Tipo
              </label>
              <select
                id={`sug-${s.id}-type`}
                value={s.type}
                disabled={busy}
                onChange={(e) => onRetype(e.currentTarget.value)}
              >
                {RETYPE_TYPES.map((t) => (
                  <option key={t} value={t}>
                    {typeLabel(t)}
                  </option>
                ))}
              </select>
            </div>
          )}
        </div>
      )}
    </article>
  );
}

// A suggestion the engine applied by itself can be undone: the skill goes back
// to the generation that was active before it.
function UndoAutoApplied({ suggestion: s }: { suggestion: Suggestion }) {
  const [asking, setAsking] = useState(false);
  const [undone, setUndone] = useState(false);
  if (undone) return <p class="small muted sug-undone">Aplicação desfeita.</p>;
  return (
    <div class="sug-actions" onClick={(e) => e.stopPropagation()}>
      <button type="button" class="btn btn-small" onClick={() => setAsking(true)}>
        Desfazer
      </button>
      {s.skill_id && s.project_id && (
        <Link class="btn btn-small" href={`/projetos/${s.project_id}/skills/${s.skill_id}`}>
          Ver a skill
        </Link>
      )}
      {asking && (
        <ConfirmDialog
          title="Desfazer aplicação automática"
          confirmLabel="Desfazer"
          busyLabel="Desfazendo…"
          onClose={() => setAsking(false)}
          onConfirm={async () => {
            const k = await revertSuggestion(s.id);
            setAsking(false);
            setUndone(true);
            notify({ kind: 'ok', title: 'Aplicação desfeita', text: k.name || s.title });
          }}
        >
          <p>
            Desfazer <strong>{s.title}</strong>?
          </p>
          <p class="muted small">
            A skill volta à geração que estava ativa antes desta sugestão ser aplicada; a geração criada continua no histórico
            da skill.
          </p>
        </ConfirmDialog>
      )}
    </div>
  );
}
