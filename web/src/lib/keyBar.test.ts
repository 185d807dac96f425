import { describe, expect, it } from 'vitest';
import { BAR_KEYS, ctrlChar, keyBytes, type BarKey } from './keyBar';

describe('keyBytes', () => {
  it('sends what a terminal keyboard sends, in both cursor modes and with Ctrl', () => {
    const cases: [BarKey, string, string, string][] = [
      // key, normal, application cursor mode, with Ctrl
      ['esc', '\x1b', '\x1b', '\x1b'],
      ['tab', '\t', '\t', '\t'],
      ['ctrl-c', '\x03', '\x03', '\x03'],
      ['up', '\x1b[A', '\x1bOA', '\x1b[1;5A'],
      ['down', '\x1b[B', '\x1bOB', '\x1b[1;5B'],
      ['right', '\x1b[C', '\x1bOC', '\x1b[1;5C'],
      ['left', '\x1b[D', '\x1bOD', '\x1b[1;5D'],
    ];
    for (const [key, normal, app, ctrl] of cases) {
      expect(keyBytes(key), key).toBe(normal);
      expect(keyBytes(key, { appCursor: true }), key).toBe(app);
      expect(keyBytes(key, { ctrl: true }), key).toBe(ctrl);
    }
    expect(new Set(BAR_KEYS.map((k) => k.key))).toEqual(new Set(cases.map(([k]) => k)));
    expect(BAR_KEYS.every((k) => k.aria.length > 0)).toBe(true);
  });
});

describe('ctrlChar', () => {
  it('maps letters and the usual punctuation to control codes, and nothing else', () => {
    const cases: [string, string | undefined][] = [
      ['c', '\x03'],
      ['C', '\x03'],
      ['a', '\x01'],
      ['z', '\x1a'],
      ['[', '\x1b'],
      ['\\', '\x1c'],
      ['_', '\x1f'],
      ['@', '\x00'],
      [' ', '\x00'],
      ['?', '\x7f'],
      ['1', undefined],
      ['é', undefined],
      ['ab', undefined],
      ['\x1b[A', undefined],
    ];
    for (const [ch, want] of cases) expect(ctrlChar(ch), JSON.stringify(ch)).toBe(want);
  });
});
