// Writing a message: Enter sends, Shift+Enter breaks the line; closed while an
// answer runs. The send's error shows right here.
import { useEffect, useRef } from 'preact/hooks';
import { ErrorBox } from '../../components/States';
import { messageToSend } from '../../lib/chat';

export function Composer({
  value,
  onInput,
  disabled,
  onSend,
  error,
  autoFocus = false,
}: {
  value: string;
  onInput: (v: string) => void;
  disabled: boolean;
  onSend: (text: string) => void;
  error: string | undefined;
  // Whether the text box takes the focus when shown (a thread just begun).
  autoFocus?: boolean;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const wasDisabled = useRef(disabled);
  useEffect(() => {
    if (autoFocus) ref.current?.focus();
  }, []);
  // Back to the text box once the answer is in, when it had the focus.
  useEffect(() => {
    if (wasDisabled.current && !disabled && document.activeElement === document.body) ref.current?.focus();
    wasDisabled.current = disabled;
  }, [disabled]);

  const submit = () => {
    const text = messageToSend(value);
    if (disabled || !text) return;
    onSend(text);
  };
  return (
    <form
      class="chat-composer"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <label for="chat-input" class="sr-only">
        Mensagem
      </label>
      <textarea
        id="chat-input"
        ref={ref}
        rows={3}
        value={value}
        disabled={disabled}
        placeholder={disabled ? 'Aguarde a resposta…' : 'Pergunte sobre as suas sessões…'}
        aria-describedby="chat-input-hint"
        onInput={(e) => onInput(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
            e.preventDefault();
            submit();
          }
        }}
      />
      <div class="chat-composer-row">
        <p id="chat-input-hint" class="hint">
          Enter envia; Shift+Enter quebra a linha.
        </p>
        <button type="submit" class="btn btn-primary" disabled={disabled || !messageToSend(value)}>
          Enviar
        </button>
      </div>
      {error && <ErrorBox message={error} />}
    </form>
  );
}
