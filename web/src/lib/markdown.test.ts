import { describe, expect, it } from 'vitest';
import { parseInline, parseMarkdown, safeHref } from './markdown';

describe('parseMarkdown', () => {
  it('reads headings, paragraphs and lists', () => {
    expect(parseMarkdown('# Título\n\nlinha um\nlinha dois\n\n- a\n- b\n\n1. x\n2. y')).toEqual([
      { t: 'h', level: 1, c: [{ t: 'text', v: 'Título' }] },
      { t: 'p', c: [{ t: 'text', v: 'linha um linha dois' }] },
      { t: 'ul', items: [[{ t: 'text', v: 'a' }], [{ t: 'text', v: 'b' }]] },
      { t: 'ol', start: 1, items: [[{ t: 'text', v: 'x' }], [{ t: 'text', v: 'y' }]] },
    ]);
  });

  it('keeps fenced code verbatim, Markdown inside included', () => {
    expect(parseMarkdown('```sh\nnpm test\n# não é título\n```\ndepois')).toEqual([
      { t: 'pre', lang: 'sh', v: 'npm test\n# não é título' },
      { t: 'p', c: [{ t: 'text', v: 'depois' }] },
    ]);
  });

  it('reads quotes and rules', () => {
    expect(parseMarkdown('> citado\n> mais\n\n---')).toEqual([
      { t: 'quote', c: [{ t: 'p', c: [{ t: 'text', v: 'citado mais' }] }] },
      { t: 'hr' },
    ]);
  });

  it('leaves HTML as text', () => {
    expect(parseMarkdown('<script>alert(1)</script>')).toEqual([
      { t: 'p', c: [{ t: 'text', v: '<script>alert(1)</script>' }] },
    ]);
  });
});

describe('parseInline', () => {
  it('reads code, bold, italic and links', () => {
    expect(parseInline('use `pnpm` e **nunca** _npm_, veja [docs](https://x.dev)')).toEqual([
      { t: 'text', v: 'use ' },
      { t: 'code', v: 'pnpm' },
      { t: 'text', v: ' e ' },
      { t: 'strong', c: [{ t: 'text', v: 'nunca' }] },
      { t: 'text', v: ' ' },
      { t: 'em', c: [{ t: 'text', v: 'npm' }] },
      { t: 'text', v: ', veja ' },
      { t: 'link', href: 'https://x.dev', c: [{ t: 'text', v: 'docs' }] },
    ]);
  });

  it('drops links that could run script, keeping their text', () => {
    const nodes = parseInline('[clique](javascript:alert(1))');
    expect(nodes.some((n) => n.t === 'link')).toBe(false);
    // The whole destination goes, its parentheses too: nothing is left over.
    expect(nodes).toEqual([{ t: 'text', v: 'clique' }]);
    expect(safeHref('JavaScript:alert(1)')).toBeUndefined();
    expect(safeHref('//evil.example')).toBeUndefined();
    expect(safeHref('/projetos')).toBe('/projetos');
  });

  it('reads destinations with balanced parentheses, and text that is no link as text', () => {
    const cases: [string, unknown[]][] = [
      ['[wiki](https://x.dev/f_(x)) fim', [{ t: 'link', href: 'https://x.dev/f_(x)', c: [{ t: 'text', v: 'wiki' }] }, { t: 'text', v: ' fim' }]],
      ['[a](/b c)', [{ t: 'text', v: '[a](/b c)' }]],
      ['[a](/b', [{ t: 'text', v: '[a](/b' }]],
      ['[a] (b)', [{ t: 'text', v: '[a] (b)' }]],
    ];
    for (const [src, want] of cases) expect(parseInline(src), src).toEqual(want);
  });

  it('keeps underscores inside words and unmatched markers as text', () => {
    expect(parseInline('snake_case_name e 2 * 3')).toEqual([{ t: 'text', v: 'snake_case_name e 2 * 3' }]);
  });

  it('honours backslash escapes', () => {
    expect(parseInline('\\*literal\\*')).toEqual([{ t: 'text', v: '*literal*' }]);
  });
});
