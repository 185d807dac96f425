// Loading, error and empty states shared by the pages.
import type { ComponentChildren } from 'preact';

export function Loading({ label = 'Carregando…' }: { label?: string }) {
  return (
    <div class="loading" role="status" aria-live="polite">
      <span class="spinner" aria-hidden="true" />
      {label}
    </div>
  );
}

export function ErrorBox({ message, onRetry }: { message: string; onRetry?: () => void }) {
  return (
    <div class="error-box" role="alert">
      <span>{message}</span>
      {onRetry && (
        <button class="btn btn-small" onClick={onRetry}>
          Tentar de novo
        </button>
      )}
    </div>
  );
}

// An empty list: a title, a sentence or two that flow as one paragraph, and
// optional actions below them.
export function Empty({
  title,
  children,
  actions,
}: {
  title: string;
  children?: ComponentChildren;
  actions?: ComponentChildren;
}) {
  return (
    <div class="empty">
      <strong>{title}</strong>
      {children && <p class="empty-text">{children}</p>}
      {actions && <div class="empty-actions">{actions}</div>}
    </div>
  );
}
