import { useRef } from 'preact/hooks';

interface Props {
  id: string;
  label: string; // read by screen readers and shown as the placeholder
  title?: string;
  value: string;
  // `replace`: the keystroke continues the typing begun since the field got
  // focus, so the address is replaced instead of pushed (one history entry
  // per search, not per letter).
  onChange: (value: string, replace: boolean) => void;
}

// The text filter of a list page; "/" and Ctrl+K focus it (data-filter-input).
export function FilterText({ id, label, title, value, onChange }: Props) {
  const typedSinceFocus = useRef(false);
  return (
    <div class="field field-inline filter-text">
      <label for={id} class="sr-only">
        {label}
      </label>
      <input
        id={id}
        type="search"
        data-filter-input
        placeholder={label}
        title={title}
        value={value}
        onFocus={() => (typedSinceFocus.current = false)}
        onInput={(e) => {
          onChange(e.currentTarget.value, typedSinceFocus.current);
          typedSinceFocus.current = true;
        }}
      />
    </div>
  );
}
