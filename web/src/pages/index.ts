import { lazy } from '../components/Lazy';
import { Overview } from './Overview';
import { Projects } from './Projects';
import { Sessions } from './Sessions';
import { Settings } from './Settings';
import type { PageDef, PageProps } from './types';

// The review queue is loaded the first time it is opened.
const Suggestions = lazy<PageProps>(() => import('./Suggestions').then((m) => m.Suggestions));
// The history with its transcripts, and the learning page, the same way.
const History = lazy<PageProps>(() => import('./History').then((m) => m.History));
const Learning = lazy<PageProps>(() => import('./Learning').then((m) => m.Learning));
// The search of everything the agents did.
const Search = lazy<PageProps>(() => import('./Search').then((m) => m.Search));
// The secrets vault with its audit trail.
const Secrets = lazy<PageProps>(() => import('./Secrets').then((m) => m.Secrets));
// The pipelines of a project and their editor.
const Pipelines = lazy<PageProps>(() => import('./Pipelines').then((m) => m.Pipelines));
// The retrospective analysis of the whole history, with its wizard.
const Retro = lazy<PageProps>(() => import('./Retro').then((m) => m.Retro));
// The chat about the history, with its threads.
const Chat = lazy<PageProps>(() => import('./Chat').then((m) => m.Chat));

// Every page of the application, in menu order.
export const ALL_PAGES: PageDef[] = [
  { path: '/', title: 'Visão geral', icon: 'i-overview', blurb: 'Projetos recentes, sessões em execução e o que o sistema aprendeu.', component: Overview },
  { path: '/projetos', title: 'Projetos', icon: 'i-projects', blurb: 'Projetos com seus diretórios, memória e skills.', component: Projects },
  { path: '/sessoes', title: 'Sessões', icon: 'i-sessions', blurb: 'Sessões de agentes lançadas aqui e importadas das CLIs.', component: Sessions },
  { path: '/historico', title: 'Histórico', icon: 'i-history', blurb: 'Todas as sessões, lançadas aqui e importadas das CLIs, com suas transcrições.', component: History },
  { path: '/busca', title: 'Busca', icon: 'i-search', blurb: 'Busca em todas as transcrições, memórias e skills.', component: Search },
  { path: '/sugestoes', title: 'Sugestões', icon: 'i-suggestions', blurb: 'A fila de revisão do que foi aprendido nas sessões.', component: Suggestions },
  { path: '/aprendizado', title: 'Aprendizado', icon: 'i-learning', blurb: 'Importação das sessões das CLIs e análise das pendentes em sugestões.', component: Learning },
  { path: '/segredos', title: 'Segredos', icon: 'i-secrets', blurb: 'Cofre de segredos para os agentes: valores cifrados, receitas, políticas de aprovação e auditoria.', component: Secrets },
  { path: '/pipelines', title: 'Pipelines', icon: 'i-pipelines', blurb: 'Sequências de skills por projeto, seguidas etapa por etapa pelos agentes.', component: Pipelines },
  { path: '/retrospectiva', title: 'Retrospectiva', icon: 'i-retro', blurb: 'Análises de todo o histórico das CLIs.', component: Retro },
  { path: '/chat', title: 'Chat', icon: 'i-chat', blurb: 'Conversa com um modelo sobre o histórico, propondo sugestões.', component: Chat },
  { path: '/configuracoes', title: 'Configurações', icon: 'i-settings', blurb: 'Adaptador headless, retenção, limites e cofre.', component: Settings },
];

// The pages that exist: the menu, and the addresses the app answers.
export const PAGES: PageDef[] = ALL_PAGES.filter((p) => !p.hidden);

export function pageFor(path: string): PageDef | undefined {
  if (path === '/' || path === '') return PAGES[0];
  return PAGES.slice(1).find((p) => path === p.path || path.startsWith(p.path + '/'));
}

// Whether an in-app address leads to a page that exists.
export function isRoutable(href: string): boolean {
  return pageFor(new URL(href, 'http://x').pathname) !== undefined;
}

// Segments of `path` below the page's path ("/projetos/abc/skills" -> ["abc", "skills"]).
export function restOf(page: PageDef, path: string): string[] {
  if (page.path === '/') return [];
  return path
    .slice(page.path.length)
    .split('/')
    .filter(Boolean)
    .map((s) => decodeURIComponent(s));
}
