// The model the chosen CLI runs the batches with, from the models it lists;
// its own default comes first and stays the only choice when none are listed.
import { listModels } from '../../api';
import { useAsync } from '../../lib/useAsync';

export function ModelSelect({
  id,
  adapter,
  value,
  onChange,
}: {
  id: string;
  adapter: string;
  value: string;
  onChange: (m: string) => void;
}) {
  const models = useAsync(
    () => (adapter ? listModels(adapter).then((m) => m.models ?? []) : Promise.resolve([] as string[])),
    [adapter],
  );
  const list = models.error ? [] : (models.data ?? []);
  return (
    <div class="field">
      <label for={id}>Modelo</label>
      <select
        id={id}
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
        disabled={models.loading}
        aria-busy={models.loading}
      >
        <option value="">Padrão da CLI</option>
        {list.map((m) => (
          <option key={m} value={m}>
            {m}
          </option>
        ))}
      </select>
    </div>
  );
}
