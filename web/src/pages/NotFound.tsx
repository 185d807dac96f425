import { onLinkClick } from '../router';

export function NotFound() {
  return (
    <section class="page" aria-labelledby="page-title">
      <h1 id="page-title">Página não encontrada</h1>
      <p class="muted">
        O endereço não corresponde a nenhuma página.{' '}
        <a href="/" onClick={(e) => onLinkClick(e as MouseEvent, '/')}>
          Voltar à visão geral
        </a>
        .
      </p>
    </section>
  );
}
