import { describe, expect, it } from 'vitest';
import { baseName, breadcrumbs, tildePath } from './paths';

describe('breadcrumbs', () => {
  it('lists home and each folder below it', () => {
    expect(breadcrumbs('/home/ana/code/app', '/home/ana')).toEqual([
      { label: 'Início', path: '/home/ana' },
      { label: 'code', path: '/home/ana/code' },
      { label: 'app', path: '/home/ana/code/app' },
    ]);
  });
  it('is just home at home, with or without a trailing slash', () => {
    expect(breadcrumbs('/home/ana/', '/home/ana')).toEqual([{ label: 'Início', path: '/home/ana' }]);
  });
  it('does not take a sibling with the same prefix for a child', () => {
    expect(breadcrumbs('/home/anabela/x', '/home/ana')).toEqual([{ label: 'Início', path: '/home/ana' }]);
  });
});

describe('tildePath and baseName', () => {
  it('shortens paths under home', () => {
    expect(tildePath('/home/ana/code', '/home/ana')).toBe('~/code');
    expect(tildePath('/home/ana', '/home/ana')).toBe('~');
    expect(tildePath('/home/anabela', '/home/ana')).toBe('/home/anabela');
    expect(baseName('/home/ana/code/')).toBe('code');
  });
});
