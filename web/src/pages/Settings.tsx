// Every setting of the server's catalogue with its meaning, default and
// range, checked before sending and saved with PUT /api/settings.
import { useAction } from '../lib/useAction';
import { PageFrame } from '../components/PageFrame';
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { getRetention, getSettings, listAdapters, putSettings, type RetentionInfo } from '../api';
import { ErrorBox, Loading } from '../components/States';
import { adapterName } from '../lib/format';
import { notify } from '../lib/notices';
import { settingsRead, settingsSaved } from '../lib/serverSettings';
import { mergeCatalog, rangeText, settingsToSave, validateSetting, type SettingDef } from '../lib/settingsCatalog';
import { RETENTION_NEVER_OVER, retentionMeaning, retentionRunText } from '../lib/skills';
import { useAsync } from '../lib/useAsync';
import { EV } from '../eventCatalog';
import { useLiveReload } from '../events';
import type { PageProps } from './types';

export function Settings({ page }: PageProps) {
  const settings = useAsync(getSettings, []);
  const adapters = useAsync(listAdapters, []);
  // The transcript janitor's effective setting and last run, shown by retention_days.
  const retention = useAsync(getRetention, []);
  // A session ending is what the janitor's next run may prune; reread after saving too.
  useLiveReload([EV.sessionEnded], retention.reload);
  const catalog = useMemo(() => settings.data && mergeCatalog(settings.data), [settings.data]);
  const defs = catalog?.defs ?? [];
  const [initial, setInitial] = useState<Record<string, string>>({});
  const [values, setValues] = useState<Record<string, string>>({});
  const { busy, error, run } = useAction();

  useEffect(() => {
    if (!catalog) return;
    settingsRead(settings.data!);
    setInitial(catalog.values);
    setValues(catalog.values);
  }, [catalog]);

  const errors = Object.fromEntries(defs.map((d) => [d.key, validateSetting(d, values[d.key] ?? '')]));
  const invalid = Object.values(errors).some(Boolean);
  const changes = settingsToSave(defs, initial, values);
  const dirty = Object.keys(changes).length > 0;

  // The server refuses the whole body when one value is out of range, and says which.
  const save = async (e: Event) => {
    e.preventDefault();
    if (invalid || !dirty) return;
    await run(async () => {
      await putSettings(changes);
      setInitial({ ...initial, ...changes });
      if ('retention_days' in changes) retention.reload();
      settingsSaved(changes);
      notify({ kind: 'ok', title: 'Configurações salvas' });
    });
  };

  return (
    <PageFrame page={page}>
      {settings.loading && <Loading label="Carregando configurações…" />}
      {settings.error && <ErrorBox message={settings.error} onRetry={settings.reload} />}
      {catalog && (
        <form class="panel settings-form" onSubmit={save} noValidate>
          {defs.map((def) => (
            <SettingField
              key={def.key}
              def={def}
              value={values[def.key] ?? ''}
              error={errors[def.key]}
              adapters={adapters.data?.map((a) => ({ id: a.id, present: a.installed.present })) ?? []}
              onChange={(v) => setValues({ ...values, [def.key]: v })}
            >
              {def.key === 'retention_days' && (
                <RetentionNote info={retention.data} error={retention.error} />
              )}
            </SettingField>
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
  children,
}: {
  def: SettingDef;
  value: string;
  error?: string;
  adapters: { id: string; present: boolean }[];
  onChange: (v: string) => void;
  // More about the setting, below its help.
  children?: ComponentChildren;
}) {
  const id = `set-${def.key}`;
  const hintId = `${id}-hint`;
  const errId = `${id}-err`;
  const range = rangeText(def);
  return (
    <div class={`setting ${error ? 'setting-invalid' : ''}`}>
      <div class="setting-text">
        <label for={id}>{def.label}</label>
        <p class="hint" id={hintId}>
          {def.help} {range} {defaultText(def)}
        </p>
        {def.note && <p class="hint hint-note">{def.note}</p>}
        {children}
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
              inputMode={def.kind === 'number' ? 'numeric' : undefined}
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

// What the retention setting does in practice, and how the last clean-up went.
function RetentionNote({ info, error }: { info: RetentionInfo | undefined; error: string | undefined }) {
  return (
    <div class="retention-note" data-testid="retention-note">
      <p class="hint">
        {retentionMeaning(info)} Valores acima de {RETENTION_NEVER_OVER} significam nunca apagar.
      </p>
      <p class={`hint ${info?.last_run?.error ? 'error-text' : ''}`} aria-live="polite">
        {error ? `Não foi possível ler a última limpeza: ${error}` : info ? retentionRunText(info) : 'Lendo a última limpeza…'}
      </p>
    </div>
  );
}
