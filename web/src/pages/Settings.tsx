// Every user setting with its meaning, default and validation, saved with PUT /api/settings.
import { useAction } from '../lib/useAction';
import { PageFrame } from '../components/PageFrame';
import { useEffect, useState } from 'preact/hooks';
import { getSettings, listAdapters, putSettings } from '../api';
import { ErrorBox, Loading } from '../components/States';
import { adapterName } from '../lib/format';
import { notify } from '../lib/notices';
import { SETTINGS, settingsToSave, validateSetting, type SettingDef } from '../lib/settingsCatalog';
import { useAsync } from '../lib/useAsync';
import type { PageProps } from './index';

export function Settings({ page }: PageProps) {
  const settings = useAsync(getSettings, []);
  const adapters = useAsync(listAdapters, []);
  const [initial, setInitial] = useState<Record<string, string>>({});
  const [values, setValues] = useState<Record<string, string>>({});
  const { busy, error, run } = useAction();

  useEffect(() => {
    if (!settings.data) return;
    setInitial(settings.data);
    setValues(settings.data);
  }, [settings.data]);

  const errors = Object.fromEntries(SETTINGS.map((d) => [d.key, validateSetting(d, values[d.key] ?? '')]));
  const invalid = Object.values(errors).some(Boolean);
  const changes = settingsToSave(initial, values);
  const dirty = Object.keys(changes).length > 0;

  const save = async (e: Event) => {
    e.preventDefault();
    if (invalid || !dirty) return;
    await run(async () => {
      await putSettings(changes);
      setInitial({ ...initial, ...changes });
      notify({
        kind: 'ok',
        title: 'Configurações salvas',
        text: 'headless_adapter' in changes ? 'O novo adaptador headless vale depois de reiniciar o Kelvra.' : undefined,
      });
    });
  };

  return (
    <PageFrame page={page}>
      {settings.loading && <Loading label="Carregando configurações…" />}
      {settings.error && <ErrorBox message={settings.error} onRetry={settings.reload} />}
      {settings.data && (
        <form class="panel settings-form" onSubmit={save} noValidate>
          {SETTINGS.map((def) => (
            <SettingField
              key={def.key}
              def={def}
              value={values[def.key] ?? ''}
              error={errors[def.key]}
              adapters={adapters.data?.map((a) => ({ id: a.id, present: a.installed.present })) ?? []}
              onChange={(v) => setValues({ ...values, [def.key]: v })}
            />
          ))}
          {error && <ErrorBox message={error} />}
          <div class="form-actions sticky-actions">
            <span class="muted small" aria-live="polite">
              {invalid ? 'Corrija os campos marcados.' : dirty ? 'Há alterações não salvas.' : 'Tudo salvo.'}
            </span>
            <button type="button" class="btn" disabled={!dirty || busy} onClick={() => setValues(initial)}>
              Descartar
            </button>
            <button type="submit" class="btn btn-primary" disabled={!dirty || invalid || busy}>
              {busy ? 'Salvando…' : 'Salvar configurações'}
            </button>
          </div>
        </form>
      )}
    </PageFrame>
  );
}

function defaultText(def: SettingDef): string {
  if (!def.defaultValue) return '';
  if (def.kind === 'adapter') return `Padrão: ${adapterName(def.defaultValue)}.`;
  const unit = !def.unit ? '' : def.unit === '%' ? '%' : ` ${def.unit}`;
  return `Padrão: ${def.defaultValue}${unit}.`;
}

function SettingField({
  def,
  value,
  error,
  adapters,
  onChange,
}: {
  def: SettingDef;
  value: string;
  error?: string;
  adapters: { id: string; present: boolean }[];
  onChange: (v: string) => void;
}) {
  const id = `set-${def.key}`;
  const hintId = `${id}-hint`;
  const errId = `${id}-err`;
  const range =
    def.kind === 'number'
      ? def.max !== undefined
        ? `Inteiro de ${def.min} a ${def.max}.`
        : `Inteiro, mínimo ${def.min}.`
      : '';
  return (
    <div class={`setting ${error ? 'setting-invalid' : ''}`}>
      <div class="setting-text">
        <label for={id}>{def.label}</label>
        <p class="hint" id={hintId}>
          {def.help} {range} {defaultText(def)}
        </p>
        {def.note && <p class="hint hint-note">{def.note}</p>}
        <code class="setting-key">{def.key}</code>
      </div>
      <div class="setting-input">
        {def.kind === 'adapter' ? (
          <select id={id} value={value} aria-describedby={hintId} onChange={(e) => onChange(e.currentTarget.value)}>
            {!adapters.some((a) => a.id === value) && value && <option value={value}>{value}</option>}
            {adapters.map((a) => (
              <option key={a.id} value={a.id}>
                {adapterName(a.id)}
                {a.present ? '' : ' (não instalada)'}
              </option>
            ))}
          </select>
        ) : (
          <div class="input-unit">
            <input
              id={id}
              inputMode="numeric"
              value={value}
              placeholder={def.defaultValue || '—'}
              aria-invalid={!!error}
              aria-describedby={`${hintId}${error ? ' ' + errId : ''}`}
              onInput={(e) => onChange(e.currentTarget.value)}
            />
            {def.unit && <span class="unit">{def.unit}</span>}
          </div>
        )}
        {error && (
          <p class="error-text small" id={errId}>
            {error}
          </p>
        )}
      </div>
    </div>
  );
}
