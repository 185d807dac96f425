// Choosing the model an agent CLI runs with, from the models it lists; its
// own default comes first and stays the only choice when none are listed.
// With `who` ("a sessão"), a hint says what happens without a choice.
import { listModels } from '../api';
import { useAsync } from '../lib/useAsync';

export function ModelSelect({
  id,
  adapter,
  value,
  onChange,
  who,
}: {
  id: string;
  adapter: string;
  value: string;
  onChange: (m: string) => void;
  who?: string;
}) {
  const models = useAsync(
    () => (adapter ? listModels(adapter).then((m) => m.models ?? []) : Promise.resolve([] as string[])),
    [adapter],
  );
  const list = models.error ? [] : (models.data ?? []);
  const hint = !who
    ? ''
    : models.loading
      ? 'Consultando os modelos da CLI…'
      : models.error
        ? `Não foi possível listar os modelos desta CLI: ${who} usa o padrão dela.`
        : list.length === 0
          ? `A CLI não informou modelos: ${who} usa o padrão dela.`
          : `Sem escolha, ${who} usa o modelo padrão da CLI.`;
  return (
    <div class="field">
      <label for={id}>Modelo</label>
      <select
        id={id}
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
        disabled={models.loading}
        aria-busy={models.loading}
        aria-describedby={hint ? `${id}-hint` : undefined}
      >
        <option value="">Padrão da CLI</option>
        {list.map((m) => (
          <option key={m} value={m}>
            {m}
          </option>
        ))}
      </select>
      {hint && (
        <p id={`${id}-hint`} class={`hint ${models.error ? 'hint-note' : ''}`}>
          {hint}
        </p>
      )}
    </div>
  );
}
