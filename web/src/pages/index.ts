import type { FunctionComponent } from 'preact';
import { Placeholder } from './Placeholder';

export interface PageDef {
  path: string;
  title: string;
  icon: string;
  blurb: string;
  component: FunctionComponent<{ page: PageDef }>;
}

// Navigation of the application, in menu order.
export const PAGES: PageDef[] = [
  { path: '/', title: 'Visão geral', icon: 'i-overview', blurb: 'Projetos recentes, sessões em execução e o que o sistema aprendeu.', component: Placeholder },
  { path: '/projetos', title: 'Projetos', icon: 'i-projects', blurb: 'Projetos com seus diretórios, memória e skills.', component: Placeholder },
  { path: '/sessoes', title: 'Sessões', icon: 'i-sessions', blurb: 'Sessões de agentes lançadas aqui e importadas das CLIs.', component: Placeholder },
  { path: '/sugestoes', title: 'Sugestões', icon: 'i-suggestions', blurb: 'A fila de revisão do que foi aprendido nas sessões.', component: Placeholder },
  { path: '/pipelines', title: 'Pipelines', icon: 'i-pipelines', blurb: 'Sequências de skills por projeto.', component: Placeholder },
  { path: '/retrospectiva', title: 'Retrospectiva', icon: 'i-retro', blurb: 'Análises de todo o histórico das CLIs.', component: Placeholder },
  { path: '/chat', title: 'Chat', icon: 'i-chat', blurb: 'Conversa com um modelo sobre o histórico, propondo sugestões.', component: Placeholder },
  { path: '/configuracoes', title: 'Configurações', icon: 'i-settings', blurb: 'Adaptador headless, retenção, limites e cofre.', component: Placeholder },
];

export function pageFor(path: string): PageDef | undefined {
  if (path === '/' || path === '') return PAGES[0];
  return PAGES.slice(1).find((p) => path === p.path || path.startsWith(p.path + '/'));
}
