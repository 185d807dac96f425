import type { ComponentChildren } from 'preact';
import type { PageDef } from '../pages/types';

// The frame every top-level page shares: title, blurb and optional actions.
export function PageFrame({ page, actions, children }: { page: PageDef; actions?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <section class="page" aria-labelledby="page-title">
      <header class="page-head">
        <div>
          <h1 id="page-title">{page.title}</h1>
          <p class="muted">{page.blurb}</p>
        </div>
        {actions && <div class="actions">{actions}</div>}
      </header>
      {children}
    </section>
  );
}
