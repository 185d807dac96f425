import { describe, expect, it } from 'vitest';
import { createShortcutMatcher, installPageKeys, isTypingTarget, SEQUENCE_MS, SHORTCUT_GROUPS, type KeyInput } from './shortcuts';

type Press = string | Partial<KeyInput>;

// Feeds presses to a fresh matcher and returns what each one produced. A
// string is a plain key pressed 100 ms after the previous one.
function run(presses: Press[]) {
  const m = createShortcutMatcher();
  let time = 1000;
  return presses.map((p) => {
    const k: KeyInput = {
      key: '',
      ctrlKey: false,
      metaKey: false,
      altKey: false,
      time: time + 100,
      ...(typeof p === 'string' ? { key: p } : p),
    };
    time = k.time;
    return m.feed(k) ?? null;
  });
}

describe('shortcut matcher', () => {
  const cases: [string, Press[], (string | null)[]][] = [
    ['slash focuses the filter', ['/'], ['focus-filter']],
    ['Ctrl+K focuses the header search', [{ key: 'k', ctrlKey: true }], ['focus-search']],
    ['Cmd+K focuses the header search', [{ key: 'k', metaKey: true }], ['focus-search']],
    ['Ctrl+Shift+K (upper case) too', [{ key: 'K', ctrlKey: true }], ['focus-search']],
    ['Ctrl+K after g is still the search', ['g', { key: 'k', ctrlKey: true }], [null, 'focus-search']],
    ['Ctrl+Alt+K is not it', [{ key: 'k', ctrlKey: true, altKey: true }], [null]],
    ['plain k does nothing', ['k'], [null]],
    ['question mark opens the help', ['Shift', '?'], [null, 'help']],
    ['g then p goes to projects', ['g', 'p'], [null, 'go-projects']],
    ['g then s goes to sessions', ['g', 's'], [null, 'go-sessions']],
    ['caps lock still works', ['G', 'S'], [null, 'go-sessions']],
    ['p alone does nothing', ['p', 's'], [null, null]],
    ['another key between cancels the sequence', ['g', 'x', 'p'], [null, null, null]],
    ['g twice keeps waiting', ['g', 'g', 'p'], [null, null, 'go-projects']],
    ['the sequence is used once', ['g', 'p', 'p'], [null, 'go-projects', null]],
    ['a modifier press in between is ignored', ['g', 'Shift', 's'], [null, null, 'go-sessions']],
    ['Ctrl+P after g is the browser’s', ['g', { key: 'p', ctrlKey: true }], [null, null]],
    ['g then slash still focuses the filter', ['g', '/'], [null, 'focus-filter']],
    ['Ctrl+G does not start a sequence', [{ key: 'g', ctrlKey: true }, 'p'], [null, null]],
    ['Ctrl+S is not a global shortcut', [{ key: 's', ctrlKey: true }], [null]],
  ];
  it.each(cases)('%s', (_name, presses, want) => {
    expect(run(presses)).toEqual(want);
  });

  it('lets the second key of a sequence wait a while, not forever', () => {
    expect(run(['g', { key: 'p', time: 1100 + SEQUENCE_MS }])).toEqual([null, 'go-projects']);
    expect(run(['g', { key: 'p', time: 1100 + SEQUENCE_MS + 1 }])).toEqual([null, null]);
  });

  it('forgets a pending g on reset', () => {
    const m = createShortcutMatcher();
    const k = (key: string, time: number): KeyInput => ({ key, ctrlKey: false, metaKey: false, altKey: false, time });
    m.feed(k('g', 1));
    m.reset();
    expect(m.feed(k('p', 2))).toBeUndefined();
  });
});

describe('isTypingTarget', () => {
  const el = (tagName: string, extra: Partial<{ isContentEditable: boolean; inTerminal: boolean; type: string }> = {}) => ({
    tagName,
    type: extra.type,
    isContentEditable: extra.isContentEditable ?? false,
    closest: (s: string) => (extra.inTerminal && s.includes('.xterm') ? {} : null),
  });
  const cases: [string, ReturnType<typeof el> | null, boolean][] = [
    ['nothing focused', null, false],
    ['the page body', el('BODY'), false],
    ['a link', el('A'), false],
    ['a button', el('BUTTON'), false],
    ['an input', el('INPUT'), true],
    ['a text input', el('INPUT', { type: 'text' }), true],
    ['a search field', el('INPUT', { type: 'search' }), true],
    ['a check box takes no text', el('INPUT', { type: 'checkbox' }), false],
    ['a radio button neither', el('INPUT', { type: 'radio' }), false],
    ['a textarea', el('TEXTAREA'), true],
    ['a select', el('SELECT'), true],
    ['lower-case tag names too', el('input'), true],
    ['an editable region', el('DIV', { isContentEditable: true }), true],
    ['inside the terminal', el('DIV', { inTerminal: true }), true],
  ];
  it.each(cases)('%s', (_name, target, want) => {
    expect(isTypingTarget(target)).toBe(want);
  });
});

describe('shortcut help', () => {
  it('lists every global shortcut and those of the terminal and the memory editor', () => {
    const keys = SHORTCUT_GROUPS.flatMap((g) => g.items.flatMap((i) => i.keys));
    for (const k of ['/', 'Ctrl+K', '⌘+K', 'g p', 'g s', '?', 'Esc', 'Ctrl+Shift+E', 'Ctrl+S', 'j', 'k', 'a', 'r', 'd']) expect(keys).toContain(k);
  });
});

describe('page keys', () => {
  // A window with one keydown listener, a focused element and maybe an open dialog.
  function fakeWindow(active: { tagName: string; type?: string } | null, dialogOpen = false) {
    let listener: ((e: KeyboardEvent) => void) | undefined;
    const win = {
      document: { activeElement: active, querySelector: () => (dialogOpen ? {} : null) },
      addEventListener: (_: string, l: (e: KeyboardEvent) => void) => (listener = l),
      removeEventListener: () => (listener = undefined),
    } as unknown as Window;
    const press = (key: string, mods: Partial<KeyboardEvent> = {}) => {
      let prevented = false;
      listener?.({ key, defaultPrevented: false, isComposing: false, ctrlKey: false, metaKey: false, altKey: false, preventDefault: () => (prevented = true), ...mods } as KeyboardEvent);
      return prevented;
    };
    return { win, press };
  }

  it.each([
    ['a plain key on the page runs', { tagName: 'BODY' }, false, 'j', {}, ['j'], true],
    ['on a check box too', { tagName: 'INPUT', type: 'checkbox' }, false, 'j', {}, ['j'], true],
    ['not while typing in a field', { tagName: 'INPUT', type: 'text' }, false, 'j', {}, [], false],
    ['not with a dialog open', { tagName: 'BODY' }, true, 'a', {}, [], false],
    ['not with Ctrl held', { tagName: 'BODY' }, false, 'r', { ctrlKey: true }, [], false],
    ['an unknown key does nothing', { tagName: 'BODY' }, false, 'x', {}, [], false],
    ['a handler with nothing to do keeps the default', { tagName: 'BODY' }, false, 'd', {}, ['d'], false],
  ] as const)('%s', (_, active, dialog, key, mods, wantRan, wantPrevented) => {
    const ran: string[] = [];
    const { win, press } = fakeWindow(active, dialog);
    const off = installPageKeys(win, {
      j: () => (ran.push('j'), true),
      a: () => (ran.push('a'), true),
      r: () => (ran.push('r'), true),
      d: () => (ran.push('d'), false),
    });
    expect(press(key, mods)).toBe(wantPrevented);
    expect(ran).toEqual(wantRan);
    off();
    expect(press(key, mods)).toBe(false);
  });
});
