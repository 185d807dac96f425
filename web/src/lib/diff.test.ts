import { describe, expect, it } from 'vitest';
import { diffLines, diffStats, splitLines } from './diff';

const render = (before: string, after: string) =>
  diffLines(before, after).map((l) => (l.op === 'add' ? '+' : l.op === 'del' ? '-' : ' ') + l.text);

describe('diffLines', () => {
  it('marks a changed line as removed then added, keeping the rest', () => {
    expect(render('a\nb\nc\n', 'a\nB\nc\n')).toEqual([' a', '-b', '+B', ' c']);
  });

  it('finds insertions and deletions in the middle of a text', () => {
    expect(render('one\ntwo\nthree\nfour', 'one\nthree\nfour\nfive')).toEqual([' one', '-two', ' three', ' four', '+five']);
  });

  it('treats an empty side as all added or all removed', () => {
    expect(render('', 'x\ny')).toEqual(['+x', '+y']);
    expect(render('x\ny\n', '')).toEqual(['-x', '-y']);
    expect(render('', '')).toEqual([]);
  });

  it('keeps blank lines and repeated lines in order', () => {
    expect(render('- a\n\n- a\n', '- a\n\n- b\n- a\n')).toEqual([' - a', ' ', '+- b', ' - a']);
  });

  it('counts what changed', () => {
    expect(diffStats(diffLines('a\nb\nc', 'a\nc\nd\ne'))).toEqual({ added: 2, removed: 1 });
  });

  it('falls back to replace-all for very large inputs without losing lines', () => {
    const a = Array.from({ length: 3000 }, (_, i) => `a${i}`).join('\n');
    const b = Array.from({ length: 3000 }, (_, i) => `b${i}`).join('\n');
    const out = diffLines(a, b);
    expect(diffStats(out)).toEqual({ added: 3000, removed: 3000 });
  });
});

describe('splitLines', () => {
  it('ignores one trailing newline only', () => {
    expect(splitLines('a\nb\n')).toEqual(['a', 'b']);
    expect(splitLines('a\n\n')).toEqual(['a', '']);
    expect(splitLines('')).toEqual([]);
  });
});
