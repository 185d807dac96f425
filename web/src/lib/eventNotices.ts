// Which events deserve a notice, and its text.
import type { KEvent } from '../events';
import type { NoticeInput } from './notices';
import { shortId } from './format';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' ? v : 0);

export function noticeFor(e: KEvent): NoticeInput | undefined {
  const p = e.payload;
  switch (e.type) {
    case 'session.ended':
      return {
        kind: 'info',
        title: 'Sessão encerrada',
        text: `A sessão ${shortId(str(p.id))} terminou.`,
        link: { href: `/sessoes/${str(p.id)}`, label: 'Ver sessão' },
      };
    case 'session.context_high':
      return {
        kind: 'warn',
        title: 'Contexto quase cheio',
        text: `A sessão ${shortId(str(p.session_id))} atingiu o limite de contexto. Faça o handoff para continuar em uma nova sessão.`,
        link: { href: `/sessoes/${str(p.session_id)}`, label: 'Abrir terminal' },
        ttl: 0,
      };
    case 'session.handoff':
      return {
        kind: 'ok',
        title: 'Handoff concluído',
        text: `A sessão ${shortId(str(p.old_id))} continua em uma nova sessão.`,
        link: { href: `/sessoes/${str(p.new_id)}`, label: 'Abrir nova sessão' },
      };
    case 'suggestion.created':
      return {
        kind: 'info',
        title: 'Nova sugestão',
        text: str(p.title) || undefined,
        link: { href: '/sugestoes', label: 'Revisar' },
      };
    case 'sweep.finished':
      if (str(p.error)) return { kind: 'error', title: 'A análise de sessões falhou', text: str(p.error) };
      return {
        kind: 'ok',
        title: 'Análise de sessões concluída',
        text: `${num(p.created)} sugestão(ões) criada(s) a partir de ${num(p.sessions)} sessão(ões).`,
      };
    case 'skill.auto_applied':
      return { kind: 'info', title: 'Correção aplicada automaticamente', text: 'Uma skill recebeu uma nova geração.' };
    case 'skill.auto_suspended':
      return { kind: 'warn', title: 'Aplicação automática suspensa', text: str(p.reason) || undefined };
    case 'skill.health.degraded':
      return { kind: 'warn', title: 'Skill com saúde degradada', text: str(p.diagnosis) || undefined };
    case 'secret.approval_requested':
      return {
        kind: 'warn',
        title: 'Pedido de segredo',
        text: `Um agente pede o segredo “${str(p.name)}”.`,
        ttl: 0,
      };
    case 'retro.run.finished':
      return { kind: 'ok', title: 'Retrospectiva concluída', link: { href: '/retrospectiva', label: 'Ver' } };
    case 'retro.run.paused':
      return {
        kind: 'info',
        title: 'Retrospectiva pausada',
        text: str(p.reason) === 'budget_total' ? 'O orçamento total foi atingido.' : 'O orçamento por hora foi atingido.',
      };
    default:
      return undefined;
  }
}

// Imports come in bursts; they are summed into one notice.
export function importedNotice(count: number): NoticeInput {
  return {
    kind: 'info',
    title: count === 1 ? '1 sessão importada' : `${count} sessões importadas`,
    text: 'Sessões encontradas nas CLIs foram adicionadas.',
    link: { href: '/sessoes', label: 'Ver sessões' },
  };
}
