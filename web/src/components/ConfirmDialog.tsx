// Asks before an action that cannot be undone, such as a delete: says what
// goes, runs the action on confirmation and shows its error (the server's
// message) without closing.
import type { ComponentChildren } from 'preact';
import { useAction } from '../lib/useAction';
import { Dialog } from './Dialog';
import { ErrorBox } from './States';

export function ConfirmDialog({
  title,
  confirmLabel,
  busyLabel,
  onConfirm,
  onClose,
  children,
}: {
  title: string;
  confirmLabel: string;
  busyLabel: string;
  // Runs the action; a thrown error is shown and the dialog stays.
  onConfirm: () => Promise<unknown>;
  onClose: () => void;
  children: ComponentChildren;
}) {
  const { busy, error, run } = useAction();
  return (
    <Dialog title={title} onClose={onClose}>
      <div class="confirm-body">{children}</div>
      {error && <ErrorBox message={error} />}
      <div class="form-actions">
        {/* The safe choice takes the focus. */}
        <button type="button" class="btn" onClick={onClose} autoFocus>
          Cancelar
        </button>
        <button type="button" class="btn btn-danger" disabled={busy} onClick={() => run(onConfirm)}>
          {busy ? busyLabel : confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
