// The session page's heading with its inline rename: "Renomear" opens a
// field, Enter saves, Esc cancels; the server's refusal is shown in place.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { renameSession, type Session } from '../api';
import { useAction } from '../lib/useAction';
import '../sessions.css';

export function SessionTitle({
  session,
  heading,
  onRenamed,
}: {
  session: Session;
  // What the heading shows (the title, or a name made from CLI and project).
  heading: string;
  onRenamed: (s: Session) => void;
}) {
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState('');
  const { busy, error, setError, run } = useAction();
  const input = useRef<HTMLInputElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);

  // In the same commit as the swap, so the focus never falls to the page.
  useLayoutEffect(() => {
    if (editing) input.current?.select();
    else if (refocus.current) button.current?.focus();
    refocus.current = false;
  }, [editing]);

  // Another session's page starts outside the field.
  useEffect(() => setEditing(false), [session.id]);

  const open = () => {
    setValue(session.title);
    setError(undefined);
    setEditing(true);
  };
  const close = () => {
    refocus.current = true;
    setEditing(false);
  };
  const save = (e: Event) => {
    e.preventDefault();
    if (value.trim() === session.title.trim()) return close();
    void run(async () => {
      const updated = await renameSession(session.id, value.trim());
      onRenamed(updated);
      close();
    });
  };

  if (editing)
    return (
      <form class="title-edit" onSubmit={save}>
        <h1 id="page-title" class="sr-only">
          {heading}
        </h1>
        <input
          ref={input}
          aria-label="Título da sessão"
          aria-invalid={error ? 'true' : undefined}
          aria-describedby={error ? 'title-error' : undefined}
          value={value}
          disabled={busy}
          onInput={(e) => setValue(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              // Esc belongs to the field here, not to the page.
              e.preventDefault();
              e.stopPropagation();
              close();
            }
          }}
        />
        <button type="submit" class="btn btn-small btn-primary" disabled={busy}>
          Salvar
        </button>
        <button type="button" class="btn btn-small" onClick={close}>
          Cancelar
        </button>
        {error && (
          <span id="title-error" class="error-text small title-error" role="alert">
            {error}
          </span>
        )}
      </form>
    );
  return (
    <div class="title-show">
      <h1 id="page-title">{heading}</h1>
      <button ref={button} type="button" class="btn btn-small title-rename" onClick={open}>
        Renomear
      </button>
    </div>
  );
}
