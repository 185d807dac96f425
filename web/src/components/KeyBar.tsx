// The keys a phone keyboard lacks, under the terminal at phone widths: Esc,
// Tab, a sticky Ctrl for the next key, the arrows and Ctrl+C. Tapping a key
// leaves the focus (and the phone's keyboard) with the terminal.
import { BAR_KEYS, type BarKey } from '../lib/keyBar';
import '../sessions.css';

// Keeps the focus where it is: a press on a button would otherwise take it.
const keepFocus = (e: Event) => e.preventDefault();

export function KeyBar({ ctrl, onCtrl, onKey }: { ctrl: boolean; onCtrl: () => void; onKey: (k: BarKey) => void }) {
  const key = (i: number) => {
    const k = BAR_KEYS[i];
    return (
      <button key={k.key} type="button" class="key" aria-label={k.aria} onMouseDown={keepFocus} onClick={() => onKey(k.key)}>
        {k.label}
      </button>
    );
  };
  return (
    <div class="key-bar" role="group" aria-label="Teclas do terminal">
      {key(0)}
      {key(1)}
      <button
        type="button"
        class={`key ${ctrl ? 'key-on' : ''}`}
        aria-label="Ctrl para a próxima tecla"
        aria-pressed={ctrl}
        onMouseDown={keepFocus}
        onClick={onCtrl}
      >
        Ctrl
      </button>
      {BAR_KEYS.slice(2).map((_, i) => key(i + 2))}
    </div>
  );
}
