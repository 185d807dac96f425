import type { PageProps } from './index';

// A page whose content arrives with its endpoints.
export function Placeholder({ page }: PageProps) {
  return (
    <section class="page" aria-labelledby="page-title">
      <h1 id="page-title">{page.title}</h1>
      <p class="muted">{page.blurb}</p>
      <div class="empty">Esta página ainda não tem conteúdo nesta versão.</div>
    </section>
  );
}
