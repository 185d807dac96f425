import { describe, expect, it } from 'vitest';
import { contextLevel, contextPercent, formatElapsed, formatRelative, formatTokens } from './format';

describe('contextPercent', () => {
  it('rounds down like the server’s threshold check', () => {
    expect(contextPercent(159_999, 200_000)).toBe(79);
    expect(contextPercent(160_000, 200_000)).toBe(80);
  });
  it('is undefined for a session never measured, and capped at 100', () => {
    expect(contextPercent(0, 0)).toBeUndefined();
    expect(contextPercent(300, 200)).toBe(100);
  });
});

describe('contextLevel', () => {
  it('is high from the handoff threshold on and mid from three quarters of it', () => {
    const cases: [number, number, string][] = [
      [79, 80, 'mid'],
      [80, 80, 'high'],
      [59, 80, 'low'],
      [60, 80, 'mid'],
      [50, 50, 'high'],
      [37, 50, 'low'],
      [38, 50, 'mid'],
      [99, 100, 'mid'],
      [100, 100, 'high'],
    ];
    for (const [pct, threshold, level] of cases) expect(contextLevel(pct, threshold), `${pct}/${threshold}`).toBe(level);
  });
  it('is never high while the threshold is unknown', () => {
    expect(contextLevel(100, undefined)).toBe('low');
  });
});

describe('formatRelative', () => {
  const now = Date.UTC(2025, 5, 10, 12, 0, 0);
  it('speaks in minutes, hours and days', () => {
    expect(formatRelative(now - 10_000, now)).toBe('agora');
    expect(formatRelative(now - 5 * 60_000, now)).toBe('há 5 min');
    expect(formatRelative(now - 3 * 3600_000, now)).toBe('há 3 h');
    expect(formatRelative(now - 24 * 3600_000, now)).toBe('há 1 dia');
    expect(formatRelative(now - 3 * 24 * 3600_000, now)).toBe('há 3 dias');
  });
  it('shows a dash for a missing time', () => {
    expect(formatRelative(null, now)).toBe('—');
  });
});

describe('formatTokens', () => {
  it('abbreviates thousands and millions in Portuguese', () => {
    expect(formatTokens(950)).toBe('950');
    expect(formatTokens(160_000)).toBe('160 mil');
    expect(formatTokens(1_250_000)).toBe('1,3 mi');
  });
});

describe('formatElapsed', () => {
  it('reads as a clock, hours only when needed', () => {
    const cases: [number, string][] = [
      [0, '0:00'],
      [7_400, '0:07'],
      [125_000, '2:05'],
      [3_723_000, '1:02:03'],
      [-5, '0:00'],
    ];
    for (const [ms, text] of cases) expect(formatElapsed(ms), String(ms)).toBe(text);
  });
});
