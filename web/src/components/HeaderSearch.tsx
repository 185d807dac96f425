// The search box in the header: Enter opens the search page for the text.
// On a phone it folds into a magnifier button that opens the field over the
// header. Ctrl+K reaches it through `control` (opening it first on a phone).
import type { MutableRef } from 'preact/hooks';
import { useEffect, useRef, useState } from 'preact/hooks';
import { searchHref } from '../lib/search';
import { navigate } from '../router';

export function HeaderSearch({ control }: { control: MutableRef<(() => boolean) | undefined> }) {
  const [text, setText] = useState('');
  // Only matters where the field is folded away (narrow screens).
  const [open, setOpen] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);

  const focusField = () => {
    setOpen(true);
    // Selected on arrival, so a new search replaces the last one; never again
    // once there, or the letters typed meanwhile would be replaced.
    const reach = () => {
      const el = input.current;
      if (!el || document.activeElement === el) return;
      el.focus();
      el.select();
    };
    reach();
    // The field of a folded box shows only after the next render.
    requestAnimationFrame(reach);
    return true;
  };
  useEffect(() => {
    control.current = focusField;
    return () => {
      control.current = undefined;
    };
  }, []);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) toggle.current?.focus();
  };

  const submit = (e: Event) => {
    e.preventDefault();
    if (!text.trim()) return;
    navigate(searchHref(text));
    setText('');
    setOpen(false);
    // Keyboard users go on in the results.
    input.current?.blur();
    document.getElementById('main')?.focus({ preventScroll: true });
  };

  return (
    <div
      class={`hsearch ${open ? 'hsearch-open' : ''}`}
      // An opened box left empty folds away when the focus goes elsewhere.
      onFocusOut={(e) => {
        if (open && !text && !e.currentTarget.contains(e.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      <button
        ref={toggle}
        type="button"
        class="hsearch-toggle"
        aria-label="Buscar no histórico"
        aria-expanded={open}
        aria-controls="header-search-form"
        onClick={focusField}
      >
        <svg aria-hidden="true">
          <use href="/icons.svg#i-search" />
        </svg>
      </button>
      <form id="header-search-form" class="hsearch-form" role="search" aria-label="Busca no histórico" onSubmit={submit}>
        <label for="header-search" class="sr-only">
          Buscar no histórico
        </label>
        <svg class="hsearch-icon" aria-hidden="true">
          <use href="/icons.svg#i-search" />
        </svg>
        <input
          ref={input}
          id="header-search"
          type="search"
          placeholder="Buscar no histórico…"
          autocomplete="off"
          enterKeyHint="search"
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && open) {
              e.preventDefault();
              close(true);
            }
          }}
        />
        <button type="button" class="hsearch-close icon-btn" aria-label="Fechar a busca" onClick={() => close(true)}>
          ×
        </button>
      </form>
    </div>
  );
}
