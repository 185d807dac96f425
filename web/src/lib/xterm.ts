// xterm.js with the fit add-on and the terminal's own monospace font, loaded
// on demand by the terminal page so the other pages pay for none of it.
import '@fontsource/jetbrains-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-700.css';
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';

// Shipped with the app, so the terminal looks the same on every machine; the
// others stand in only while it cannot load.
export const TERM_FONT = 'JetBrains Mono';
const FONT_SIZE = 14;

// xterm measures its cells once, from the font in use when it opens: a font
// still loading would leave it measuring a fallback, so the font comes first.
async function fontsReady() {
  try {
    await Promise.all([
      document.fonts.load(`400 ${FONT_SIZE}px "${TERM_FONT}"`),
      document.fonts.load(`700 ${FONT_SIZE}px "${TERM_FONT}"`),
    ]);
  } catch {
    // The fallback fonts do.
  }
}

// `readOnly` makes a terminal that only shows output (an ended session's).
export async function createTerminal(host: HTMLElement, { readOnly = false } = {}) {
  await fontsReady();
  const term = new Terminal({
    cursorBlink: !readOnly,
    disableStdin: readOnly,
    cursorInactiveStyle: readOnly ? 'none' : 'outline',
    fontFamily: `'${TERM_FONT}', ui-monospace, 'DejaVu Sans Mono', Menlo, monospace`,
    fontSize: FONT_SIZE,
    // Room below the baseline, so underscores and descenders are not cut off.
    lineHeight: 1.2,
    scrollback: 5000,
    allowProposedApi: false,
    theme: {
      background: '#0b0f15',
      foreground: '#e6ebf2',
      cursor: readOnly ? '#0b0f15' : '#7cc4ff',
      selectionBackground: '#2a4a6b',
    },
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(host);
  try {
    fit.fit();
  } catch {
    // A host without size (hidden) keeps the default size.
  }
  return { term, fit };
}
