// Which installed CLI answers a headless prompt (the configured default
// unless one is chosen) and with which model.
import type { Adapter } from '../api';
import { adapterName } from '../lib/format';
import { ModelSelect } from './ModelSelect';

export function HeadlessChoice({
  idPrefix,
  label,
  adapters,
  configured,
  adapter,
  model,
  onAdapter,
  onModel,
}: {
  idPrefix: string;
  label: string;
  adapters: Adapter[];
  configured: string; // the setting headless_adapter
  adapter: string; // "" = the configured one
  model: string;
  onAdapter: (id: string) => void;
  onModel: (m: string) => void;
}) {
  const headless = adapters.filter((a) => a.caps.headless && a.installed.present);
  return (
    <>
      <div class="field">
        <label for={`${idPrefix}-adapter`}>{label}</label>
        <select
          id={`${idPrefix}-adapter`}
          value={adapter}
          onChange={(e) => {
            onAdapter(e.currentTarget.value);
            onModel('');
          }}
        >
          <option value="">Padrão das configurações{configured ? ` (${adapterName(configured)})` : ''}</option>
          {headless.map((a) => (
            <option key={a.id} value={a.id}>
              {adapterName(a.id)}
            </option>
          ))}
        </select>
      </div>
      <ModelSelect id={`${idPrefix}-model`} adapter={adapter || configured} value={model} onChange={onModel} />
    </>
  );
}
