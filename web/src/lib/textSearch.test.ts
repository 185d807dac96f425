import { describe, expect, it } from 'vitest';
import { matchesQuery } from './textSearch';

describe('matchesQuery', () => {
  const cases: [string, string, boolean][] = [
    ['Loja virtual', '', true],
    ['Loja virtual', '   ', true],
    ['Loja virtual', 'loja', true],
    ['Loja virtual', 'VIRT', true],
    ['Memória do site', 'memoria', true],
    ['Memoria do site', 'memória', true],
    ['Loja virtual', 'virtual loja', true],
    ['Loja virtual', 'loja física', false],
    ['Loja virtual', 'site', false],
    ['Ação rápida', 'acao', true],
  ];
  it.each(cases)('%s ~ "%s"', (text, query, want) => {
    expect(matchesQuery(text, query)).toBe(want);
  });
});
