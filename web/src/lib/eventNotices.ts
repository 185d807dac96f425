// Which events deserve a notice, and its text.
import { EV, type KEvent } from '../eventCatalog';
import type { NoticeInput } from './notices';
import { shortId } from './format';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' ? v : 0);

// Why a retrospective run paused, as the notice says it.
const RETRO_PAUSE: Record<string, Pick<NoticeInput, 'kind' | 'text'>> = {
  budget_total: { kind: 'info', text: 'O orçamento total foi atingido.' },
  budget_per_hour: { kind: 'info', text: 'O orçamento por hora foi atingido.' },
  'servidor reiniciado': { kind: 'info', text: 'O servidor foi reiniciado durante a execução; retome quando quiser.' },
  erro: { kind: 'error' },
  usuario: { kind: 'info', text: 'Pausada a seu pedido; retome quando quiser.' },
};

export function noticeFor(e: KEvent): NoticeInput | undefined {
  switch (e.type) {
    case EV.sessionEnded:
      return {
        kind: 'info',
        title: 'Sessão encerrada',
        text: `A sessão ${shortId(str(e.payload.id))} terminou.`,
        link: { href: `/sessoes/${str(e.payload.id)}`, label: 'Ver sessão' },
      };
    case EV.sessionContextHigh:
      return {
        kind: 'warn',
        title: 'Contexto quase cheio',
        text: `A sessão ${shortId(str(e.payload.session_id))} atingiu o limite de contexto. Faça o handoff para continuar em uma nova sessão.`,
        link: { href: `/sessoes/${str(e.payload.session_id)}`, label: 'Abrir terminal' },
        ttl: 0,
      };
    case EV.sessionHandoff:
      return {
        kind: 'ok',
        title: 'Handoff concluído',
        text: `A sessão ${shortId(str(e.payload.old_id))} continua em uma nova sessão.`,
        link: { href: `/sessoes/${str(e.payload.new_id)}`, label: 'Abrir nova sessão' },
      };
    case EV.suggestionCreated:
      // A retrospective run creates many: its review gathers them.
      if (str(e.payload.origin) === 'retroativa') return undefined;
      return {
        kind: 'info',
        title: 'Nova sugestão',
        text: str(e.payload.title) || undefined,
        link: { href: '/sugestoes', label: 'Revisar' },
        // The chat shows what an answer proposed right under it.
        shownOn: str(e.payload.origin) === 'chat' ? '/chat' : undefined,
      };
    case EV.sweepFinished:
      if (str(e.payload.error)) return { kind: 'error', title: 'A análise de sessões falhou', text: str(e.payload.error) };
      return {
        kind: 'ok',
        title: 'Análise de sessões concluída',
        text: `${num(e.payload.created)} sugestão(ões) criada(s) a partir de ${num(e.payload.sessions)} sessão(ões).`,
      };
    case EV.skillAutoApplied:
      return { kind: 'info', title: 'Correção aplicada automaticamente', text: 'Uma skill recebeu uma nova geração.' };
    case EV.skillAutoSuspended:
      return { kind: 'warn', title: 'Aplicação automática suspensa', text: str(e.payload.reason) || undefined };
    case EV.skillHealthDegraded:
      return { kind: 'warn', title: 'Skill com saúde degradada', text: str(e.payload.diagnosis) || undefined };
    case EV.retroRunFinished:
      return { kind: 'ok', title: 'Retrospectiva concluída', link: { href: retroRunHref(e.payload.run_id), label: 'Ver a revisão' } };
    case EV.retroRunPaused: {
      const reason = str(e.payload.reason);
      const known = RETRO_PAUSE[reason];
      const text = reason === 'erro' ? `Erro: ${str(e.payload.error)}` : known?.text;
      return { kind: known?.kind ?? 'info', title: 'Retrospectiva pausada', text, link: { href: retroRunHref(e.payload.run_id), label: 'Ver a análise' } };
    }
    default:
      return undefined;
  }
}

// A run's own page; the list when the event names none.
function retroRunHref(runId: unknown): string {
  const id = str(runId);
  return id ? `/retrospectiva/${encodeURIComponent(id)}` : '/retrospectiva';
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
