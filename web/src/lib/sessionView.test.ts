import { describe, expect, it } from 'vitest';
import { canDelete, displayStatus, endFacts, exitText, sessionTitle } from './sessionView';
import { testSession } from './testSession';

describe('sessionTitle', () => {
  it('is the title, or the CLI and short id while there is none', () => {
    expect(sessionTitle(testSession({ title: 'corrigir bug do login' }))).toBe('corrigir bug do login');
    expect(sessionTitle(testSession({ title: '  ', adapter: 'codex' }))).toBe('Codex · 01234567');
    expect(sessionTitle(testSession({ adapter: 'nova-cli' }))).toBe('nova-cli · 01234567');
  });
});

describe('how a session ended', () => {
  it('tells the exit code or the signal, the signal first', () => {
    const cases: [Partial<Parameters<typeof exitText>[0]>, string | undefined][] = [
      [{ exit_code: 1, exit_signal: null }, 'código de saída 1'],
      [{ exit_code: 0, exit_signal: null }, 'código de saída 0'],
      [{ exit_code: null, exit_signal: 15 }, 'sinal 15 (SIGTERM)'],
      [{ exit_code: 1, exit_signal: 9 }, 'sinal 9 (SIGKILL)'],
      [{ exit_code: null, exit_signal: 40 }, 'sinal 40'],
      [{ exit_code: null, exit_signal: null }, undefined],
    ];
    for (const [over, text] of cases) expect(exitText(testSession(over)), JSON.stringify(over)).toBe(text);
  });

  it('gives the reason before the exit', () => {
    expect(endFacts(testSession({ end_note: 'servidor reiniciado', exit_signal: 1 }))).toEqual([
      'motivo: servidor reiniciado',
      'sinal 1 (SIGHUP)',
    ]);
    expect(endFacts(testSession({ exit_code: 1 }))).toEqual(['código de saída 1']);
    expect(endFacts(testSession())).toEqual([]);
  });

  it('shows "failed" only for a failed session that no longer runs, and deletes only those not running', () => {
    expect(displayStatus(testSession({ status: 'ended', failed: true }))).toBe('failed');
    expect(displayStatus(testSession({ status: 'ended' }))).toBe('ended');
    expect(displayStatus(testSession({ status: 'active', failed: true }))).toBe('active');
    expect(canDelete(testSession({ status: 'active' }))).toBe(false);
    for (const status of ['ended', 'archived', 'observed'] as const) expect(canDelete(testSession({ status }))).toBe(true);
  });
});
