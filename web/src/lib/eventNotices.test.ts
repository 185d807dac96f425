import { describe, expect, it } from 'vitest';
import { EV, type KEvent } from '../eventCatalog';
import { noticeFor } from './eventNotices';
import { isOnPage } from './notices';

const ev = (type: string, payload: Record<string, unknown>) => ({ type, payload }) as KEvent;

describe('noticeFor', () => {
  it('reads each event’s own payload members', () => {
    const cases: [KEvent, { title: string; text?: string; href?: string }][] = [
      [ev(EV.sessionEnded, { id: 'abcdef123456' }), { title: 'Sessão encerrada', text: 'A sessão abcdef12 terminou.', href: '/sessoes/abcdef123456' }],
      [ev(EV.sessionContextHigh, { session_id: 's-alta' }), { title: 'Contexto quase cheio', href: '/sessoes/s-alta' }],
      [ev(EV.sessionHandoff, { old_id: 'velha000', new_id: 'nova0000' }), { title: 'Handoff concluído', href: '/sessoes/nova0000' }],
      [ev(EV.suggestionCreated, { type: 'memory.update', title: 'Usar pnpm' }), { title: 'Nova sugestão', text: 'Usar pnpm' }],
      [ev(EV.sweepFinished, { created: 2, sessions: 5 }), { title: 'Análise de sessões concluída', text: '2 sugestão(ões) criada(s) a partir de 5 sessão(ões).' }],
      [ev(EV.sweepFinished, { error: 'tempo esgotado' }), { title: 'A análise de sessões falhou', text: 'tempo esgotado' }],
      [ev(EV.skillHealthDegraded, { skill_id: 'k', diagnosis: 'falhas seguidas' }), { title: 'Skill com saúde degradada', text: 'falhas seguidas' }],
      [ev(EV.retroRunPaused, { run_id: 'r', reason: 'budget_total' }), { title: 'Retrospectiva pausada', text: 'O orçamento total foi atingido.', href: '/retrospectiva/r' }],
      [ev(EV.retroRunFinished, { run_id: 'r 1' }), { title: 'Retrospectiva concluída', href: '/retrospectiva/r%201' }],
      [ev(EV.retroRunFinished, {}), { title: 'Retrospectiva concluída', href: '/retrospectiva' }],
      [ev(EV.retroRunPaused, { run_id: 'r', reason: 'budget_per_hour' }), { title: 'Retrospectiva pausada', text: 'O orçamento por hora foi atingido.' }],
      [ev(EV.retroRunPaused, { run_id: 'r', reason: 'servidor reiniciado' }), { title: 'Retrospectiva pausada', text: 'O servidor foi reiniciado' }],
      [ev(EV.retroRunPaused, { run_id: 'r', reason: 'erro', error: 'exit status 1' }), { title: 'Retrospectiva pausada', text: 'Erro: exit status 1' }],
    ];
    for (const [e, want] of cases) {
      const n = noticeFor(e);
      expect(n?.title, e.type).toBe(want.title);
      if (want.text) expect(n?.text, e.type).toContain(want.text);
      if (want.href) expect(n?.link?.href, e.type).toBe(want.href);
    }
  });

  it('stays silent for events the views show themselves', () => {
    for (const type of [EV.sessionContext, EV.memorySaved, EV.skillSaved, EV.sessionStarted, EV.secretApprovalRequested, 'evento.desconhecido'])
      expect(noticeFor(ev(type, {})), type).toBeUndefined();
    // A retrospective run's many suggestions are gathered by its review.
    expect(noticeFor(ev(EV.suggestionCreated, { title: 'x', origin: 'retroativa' }))).toBeUndefined();
    // The chat shows an answer's proposals under it: no notice there.
    expect(noticeFor(ev(EV.suggestionCreated, { title: 'x', origin: 'chat' }))?.shownOn).toBe('/chat');
  });
});

describe('isOnPage', () => {
  it('is the page or one below it', () => {
    const cases: [string, string, boolean][] = [
      ['/retrospectiva/r1', '/retrospectiva/r1', true],
      ['/retrospectiva/r1/execucao', '/retrospectiva/r1', true],
      ['/retrospectiva/r10', '/retrospectiva/r1', false],
      ['/chat/t1', '/chat', true],
      ['/chatos', '/chat', false],
      ['/', '/sugestoes', false],
    ];
    for (const [path, page, want] of cases) expect(isOnPage(path, page), `${path} on ${page}`).toBe(want);
  });
});
