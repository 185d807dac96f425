// The keys a phone keyboard lacks, as the bytes a terminal sends for them.

export type BarKey = 'esc' | 'tab' | 'left' | 'up' | 'down' | 'right' | 'ctrl-c';

export interface BarKeyDef {
  key: BarKey;
  label: string;
  aria: string;
}

// In the order the bar shows them; Ctrl sits between Tab and the arrows.
export const BAR_KEYS: BarKeyDef[] = [
  { key: 'esc', label: 'Esc', aria: 'Esc' },
  { key: 'tab', label: 'Tab', aria: 'Tab' },
  { key: 'left', label: '←', aria: 'Seta para a esquerda' },
  { key: 'up', label: '↑', aria: 'Seta para cima' },
  { key: 'down', label: '↓', aria: 'Seta para baixo' },
  { key: 'right', label: '→', aria: 'Seta para a direita' },
  { key: 'ctrl-c', label: 'Ctrl+C', aria: 'Ctrl+C (interromper)' },
];

const ARROW_FINAL: Partial<Record<BarKey, string>> = { up: 'A', down: 'B', right: 'C', left: 'D' };

// The bytes of a bar key. `appCursor` is the terminal's application cursor
// mode (full-screen programs turn it on), where arrows are ESC O x; with the
// sticky Ctrl an arrow carries the Ctrl modifier (ESC [ 1 ; 5 x).
export function keyBytes(key: BarKey, { ctrl = false, appCursor = false } = {}): string {
  const arrow = ARROW_FINAL[key];
  if (arrow) {
    if (ctrl) return `\x1b[1;5${arrow}`;
    return appCursor ? `\x1bO${arrow}` : `\x1b[${arrow}`;
  }
  switch (key) {
    case 'esc':
      return '\x1b';
    case 'tab':
      return '\t';
    case 'ctrl-c':
      return '\x03';
  }
  return '';
}

// What a typed character becomes with Ctrl held: letters and @[\]^_ map to
// control codes 0-31, "?" to DEL, space to NUL. Undefined for anything else
// (several characters, digits, accents), which is sent as typed.
export function ctrlChar(data: string): string | undefined {
  if (data.length !== 1) return undefined;
  if (data === ' ') return '\x00';
  if (data === '?') return '\x7f';
  const c = data.toUpperCase().charCodeAt(0);
  if (c >= 0x40 && c <= 0x5f) return String.fromCharCode(c - 0x40);
  return undefined;
}
