// The buttons at the foot of a form: "Cancelar", then the submit button.
import type { ComponentChildren } from 'preact';

export function FormActions({
  onCancel,
  disabled,
  children,
}: {
  onCancel: () => void;
  disabled?: boolean;
  children: ComponentChildren;
}) {
  return (
    <div class="form-actions">
      <button type="button" class="btn" onClick={onCancel}>
        Cancelar
      </button>
      <button type="submit" class="btn btn-primary" disabled={disabled}>
        {children}
      </button>
    </div>
  );
}
