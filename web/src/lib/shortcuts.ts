// Global keyboard shortcuts: the key-sequence logic, the test for "the user is
// typing" (shortcuts never steal keys from a field or the terminal) and the
// list the help dialog shows.

// 'focus-search': the header's search box; 'focus-filter': the page's own
// filter field, or the header's box when the page has none.
export type ShortcutAction = 'focus-search' | 'focus-filter' | 'go-projects' | 'go-sessions' | 'help';

// The parts of a keydown event the matcher reads; `time` in milliseconds.
export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  time: number;
}

// How long the second key of a sequence ("g" then "p") may wait.
export const SEQUENCE_MS = 1500;

const GO: Record<string, ShortcutAction> = { p: 'go-projects', s: 'go-sessions' };
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

// Turns key presses into actions; keeps the first key of a pending sequence.
export function createShortcutMatcher() {
  let pendingAt: number | undefined;
  return {
    feed(k: KeyInput): ShortcutAction | undefined {
      // Shift alone (on the way to "?") leaves a pending "g" in place.
      if (MODIFIERS.has(k.key)) return undefined;
      const waiting = pendingAt !== undefined && k.time - pendingAt <= SEQUENCE_MS;
      pendingAt = undefined;
      const key = k.key.length === 1 ? k.key.toLowerCase() : k.key;
      if ((k.ctrlKey || k.metaKey) && !k.altKey && key === 'k') return 'focus-search';
      if (k.ctrlKey || k.metaKey || k.altKey) return undefined;
      if (waiting && GO[key]) return GO[key];
      if (k.key === '/') return 'focus-filter';
      if (k.key === '?') return 'help';
      if (key === 'g') pendingAt = k.time;
      return undefined;
    },
    reset() {
      pendingAt = undefined;
    },
  };
}

// The shape of an element that `isTypingTarget` reads (a DOM Element fits).
export interface FocusTarget {
  tagName?: string;
  // An input's kind: a check box or a button takes no text.
  type?: string;
  isContentEditable?: boolean;
  closest?: (selector: string) => unknown;
}

const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset']);

// Whether keys pressed on `el` are text for it: a field, an editable region
// or the terminal (whose keys all go to the agent).
export function isTypingTarget(el: FocusTarget | null | undefined): boolean {
  if (!el) return false;
  const tag = (el.tagName ?? '').toUpperCase();
  if (tag === 'INPUT') return !NON_TEXT_INPUTS.has((el.type ?? '').toLowerCase());
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (el.isContentEditable) return true;
  return Boolean(el.closest?.('.xterm, [data-terminal]'));
}

// What the help dialog lists. A key combination is written "Ctrl+K"; keys
// pressed one after the other are separated by a space ("g p").
export interface ShortcutHelp {
  keys: string[];
  text: string;
}

export const SHORTCUT_GROUPS: { title: string; items: ShortcutHelp[] }[] = [
  {
    title: 'Em qualquer página',
    items: [
      { keys: ['Ctrl+K', '⌘+K'], text: 'Vai para a busca no histórico, no topo (⌘K no Mac)' },
      { keys: ['/'], text: 'Vai para o campo de filtro da página; sem um, para a busca no histórico' },
      { keys: ['g p'], text: 'Abre Projetos' },
      { keys: ['g s'], text: 'Abre Sessões' },
      { keys: ['?'], text: 'Mostra esta lista de atalhos' },
      { keys: ['Esc'], text: 'Fecha a janela aberta' },
    ],
  },
  {
    title: 'No terminal de uma sessão',
    items: [{ keys: ['Ctrl+Shift+E'], text: 'Tira o foco do terminal, para usar os atalhos da página' }],
  },
  {
    title: 'Na página de Sugestões',
    items: [
      { keys: ['j', 'k'], text: 'Seleciona a próxima ou a anterior' },
      { keys: ['a'], text: 'Aceita a selecionada (mostra antes o que muda)' },
      { keys: ['r'], text: 'Rejeita a selecionada' },
      { keys: ['d'], text: 'Adia a selecionada' },
    ],
  },
  {
    title: 'No editor de memória',
    items: [{ keys: ['Ctrl+S', '⌘+S'], text: 'Salva a memória (⌘S no Mac)' }],
  },
];

// Installs the global shortcuts on `win`: keys typed into fields, with a
// dialog open, or already handled elsewhere are left alone. `run` returns
// false when the action had nothing to act on, so the key keeps its default.
export function installShortcuts(win: Window, run: (a: ShortcutAction) => boolean): () => void {
  const matcher = createShortcutMatcher();
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing || e.repeat) return;
    const doc = win.document;
    if (isTypingTarget(doc.activeElement) || doc.querySelector('dialog[open]')) {
      matcher.reset();
      return;
    }
    const action = matcher.feed({ key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, altKey: e.altKey, time: e.timeStamp });
    if (action && run(action)) e.preventDefault();
  };
  win.addEventListener('keydown', onKey);
  return () => win.removeEventListener('keydown', onKey);
}

// Focuses the current page's search or filter field (the first visible one
// marked data-filter-input); false when the page has none.
export function focusFilterInput(doc: Document): boolean {
  const fields = Array.from(doc.querySelectorAll<HTMLElement>('[data-filter-input]'));
  const field = fields.find((f) => f.getClientRects().length > 0 && !(f as HTMLInputElement).disabled);
  if (!field) return false;
  field.focus();
  if (field instanceof HTMLInputElement) field.select();
  return true;
}

// Installs single-key shortcuts of one page (no modifier held), under the
// same rules as the global ones: never while typing or with a dialog open.
// A handler returns false when it had nothing to act on.
export function installPageKeys(win: Window, keys: Record<string, () => boolean>): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing || e.ctrlKey || e.metaKey || e.altKey) return;
    const doc = win.document;
    if (isTypingTarget(doc.activeElement) || doc.querySelector('dialog[open]')) return;
    const handler = Object.hasOwn(keys, e.key) ? keys[e.key] : undefined;
    if (handler?.()) e.preventDefault();
  };
  win.addEventListener('keydown', onKey);
  return () => win.removeEventListener('keydown', onKey);
}
