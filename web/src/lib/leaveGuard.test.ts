import { describe, expect, it } from 'vitest';
import { createLeaveGuards, leavesPage } from './leaveGuard';

describe('leave guards', () => {
  it('asks the first guard that objects, once, and follows the answer', () => {
    for (const answer of [true, false]) {
      const asked: string[] = [];
      const guards = createLeaveGuards((q) => (asked.push(q), answer));
      guards.add(() => undefined);
      guards.add(() => 'Sair sem salvar?');
      guards.add(() => 'outra pergunta');
      expect(guards.mayLeave()).toBe(answer);
      expect(asked).toEqual(['Sair sem salvar?']);
      expect(guards.objection()).toBe('Sair sem salvar?');
    }
  });

  it('lets the user leave without a question when no guard objects or after removal', () => {
    const asked: string[] = [];
    const guards = createLeaveGuards((q) => (asked.push(q), false));
    expect(guards.mayLeave()).toBe(true);
    let dirty = true;
    const remove = guards.add(() => (dirty ? 'Sair?' : undefined));
    dirty = false;
    expect(guards.mayLeave()).toBe(true);
    dirty = true;
    remove();
    expect(guards.mayLeave()).toBe(true);
    expect(guards.objection()).toBeUndefined();
    expect(asked).toEqual([]);
  });
});

describe('leavesPage', () => {
  const cases: [string, string, boolean][] = [
    ['/projetos/a', '/projetos', true],
    ['/projetos/a', '/projetos/a/skills', true],
    ['/projetos/a', '/projetos/a?novo=1', false],
    ['/sessoes?nova=1', '/sessoes', false],
    ['/projetos/a?x=1', '/projetos/b?x=1', true],
  ];
  it.each(cases)('%s → %s', (from, to, want) => {
    expect(leavesPage(from, to)).toBe(want);
  });
});
