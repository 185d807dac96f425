// xterm.js with the fit add-on, loaded on demand by the terminal page so the
// other pages do not pay for it.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';

export function createTerminal(host: HTMLElement) {
  const term = new Terminal({
    cursorBlink: true,
    fontFamily: "'JetBrains Mono', 'Fira Code', ui-monospace, 'DejaVu Sans Mono', Menlo, monospace",
    fontSize: 14,
    scrollback: 5000,
    allowProposedApi: false,
    theme: {
      background: '#0b0f15',
      foreground: '#e6ebf2',
      cursor: '#7cc4ff',
      selectionBackground: '#2a4a6b',
    },
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(host);
  return { term, fit };
}
