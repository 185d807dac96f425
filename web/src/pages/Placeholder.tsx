import { PageFrame } from '../components/PageFrame';
import type { PageProps } from './index';

// A page whose content arrives with its endpoints.
export function Placeholder({ page }: PageProps) {
  return (
    <PageFrame page={page}>
      <div class="empty">Esta página ainda não tem conteúdo nesta versão.</div>
    </PageFrame>
  );
}
