// Asks before deleting an ended session and its transcript; the server's
// refusal (a session that runs again, one already gone) stays in the dialog.
import { deleteSession, type Session } from '../api';
import { notify } from '../lib/notices';
import { sessionTitle } from '../lib/sessionView';
import { ConfirmDialog } from './ConfirmDialog';

export function DeleteSessionDialog({
  session,
  onClose,
  onDeleted,
}: {
  session: Session;
  onClose: () => void;
  onDeleted: () => void;
}) {
  const title = sessionTitle(session);
  return (
    <ConfirmDialog
      title="Excluir sessão"
      confirmLabel="Excluir sessão"
      busyLabel="Excluindo…"
      onClose={onClose}
      onConfirm={async () => {
        await deleteSession(session.id);
        notify({ kind: 'ok', title: 'Sessão excluída', text: title });
        onDeleted();
      }}
    >
      <p>
        A sessão <strong>{title}</strong> e seu transcript serão excluídos.
      </p>
      <p class="muted small">Isso não pode ser desfeito.</p>
    </ConfirmDialog>
  );
}
