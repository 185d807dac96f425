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

export function Empty({ title, children }: { title: string; children?: ComponentChildren }) {
  return (
    <div class="empty">
      <strong>{title}</strong>
      {children && <div class="empty-text">{children}</div>}
    </div>
  );
}
