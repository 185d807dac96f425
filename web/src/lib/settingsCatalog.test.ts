import { describe, expect, it } from 'vitest';
import type { SettingSpec } from '../api';
import { mergeCatalog, numberSetting, rangeText, SETTING_TEXTS, settingsToSave, validateSetting } from './settingsCatalog';

const spec = (key: string, value: string, def: string, kind: string, min: number | null, max: number | null): SettingSpec => ({
  key,
  value,
  default: def,
  kind,
  min,
  max,
});

// A catalogue as GET /api/settings/all answers it.
const CATALOGUE: SettingSpec[] = [
  spec('headless_adapter', 'codex', 'claude-code', 'adapter', null, null),
  spec('headless_timeout_s', '600', '600', 'number', 30, 7200),
  spec('retention_days', '30', '30', 'number', 1, null),
  spec('handoff_threshold_pct', '70', '80', 'number', 1, 100),
  spec('secret_approval_timeout_s', '120', '120', 'number', 1, null),
  spec('health_consec_failures', '2', '2', 'number', 0, null),
  spec('health_min_success_rate', '', '', 'number', 0, 100),
  spec('auto_daily_cap', '3', '3', 'number', 0, null),
];

const { defs, values } = mergeCatalog(CATALOGUE);
const def = (key: string) => defs.find((d) => d.key === key)!;

describe('mergeCatalog', () => {
  it('keeps the server’s order, kinds, defaults and ranges, with the words of each setting', () => {
    expect(defs.map((d) => d.key)).toEqual(CATALOGUE.map((s) => s.key));
    expect(def('headless_timeout_s')).toMatchObject({
      label: 'Tempo limite das execuções headless',
      unit: 's',
      kind: 'number',
      defaultValue: '600',
      min: 30,
      max: 7200,
    });
    expect(def('retention_days').max).toBeUndefined();
    expect(def('headless_adapter')).toMatchObject({ kind: 'adapter', defaultValue: 'claude-code', min: undefined });
    expect(values).toMatchObject({ headless_adapter: 'codex', handoff_threshold_pct: '70', health_min_success_rate: '' });
  });

  it('has words for every setting the server knows, and shows the key of one it has no words for', () => {
    for (const d of defs) expect(SETTING_TEXTS[d.key], d.key).toBeDefined();
    const [extra] = mergeCatalog([spec('new_limit', '5', '5', 'number', 2, 9)]).defs;
    expect(extra).toMatchObject({ key: 'new_limit', label: 'new_limit', help: '', min: 2, max: 9 });
  });

  it('no longer says the headless adapter waits for a restart', () => {
    expect(def('headless_adapter').note).toBeUndefined();
    expect(def('headless_adapter').help).not.toMatch(/reinici/);
    expect(def('headless_timeout_s').help).toMatch(/interrompida/);
  });
});

describe('numberSetting', () => {
  it('reads the stored value, or the default when none is stored', () => {
    expect(numberSetting(CATALOGUE, 'handoff_threshold_pct')).toBe(70);
    expect(numberSetting([spec('handoff_threshold_pct', '', '80', 'number', 1, 100)], 'handoff_threshold_pct')).toBe(80);
  });
  it('is undefined for a missing setting or one without a number', () => {
    expect(numberSetting(CATALOGUE, 'nope')).toBeUndefined();
    expect(numberSetting(CATALOGUE, 'health_min_success_rate')).toBeUndefined();
    expect(numberSetting(CATALOGUE, 'headless_adapter')).toBeUndefined();
  });
});

describe('rangeText', () => {
  it('states the server’s range', () => {
    expect(rangeText(def('headless_timeout_s'))).toBe('Inteiro de 30 a 7200.');
    expect(rangeText(def('retention_days'))).toBe('Inteiro, mínimo 1.');
    expect(rangeText({ ...def('retention_days'), min: undefined, max: 9 })).toBe('Inteiro, máximo 9.');
    expect(rangeText({ ...def('retention_days'), min: undefined })).toBe('Inteiro.');
    expect(rangeText(def('headless_adapter'))).toBe('');
  });
});

describe('validateSetting', () => {
  it('accepts an empty value (nothing is sent)', () => {
    expect(validateSetting(def('retention_days'), '  ')).toBeUndefined();
  });

  it('wants whole numbers made of digits only', () => {
    for (const bad of ['3.5', '-1', 'abc', '1e3', '12 dias'])
      expect(validateSetting(def('retention_days'), bad), bad).toMatch(/algarismos/);
    expect(validateSetting(def('retention_days'), ' 45 ')).toBeUndefined();
  });

  it('applies the range the server gives each setting', () => {
    const cases: [string, string, string | undefined][] = [
      ['retention_days', '0', 'O mínimo é 1.'],
      ['retention_days', '100000', undefined],
      ['handoff_threshold_pct', '101', 'O máximo é 100.'],
      ['handoff_threshold_pct', '100', undefined],
      ['headless_timeout_s', '29', 'O mínimo é 30.'],
      ['headless_timeout_s', '30', undefined],
      ['headless_timeout_s', '7200', undefined],
      ['headless_timeout_s', '7201', 'O máximo é 7200.'],
      ['secret_approval_timeout_s', '0', 'O mínimo é 1.'],
      // Zero is meaningful for these two: never degrade, never auto-apply.
      ['health_consec_failures', '0', undefined],
      ['auto_daily_cap', '0', undefined],
    ];
    for (const [key, v, want] of cases) expect(validateSetting(def(key), v), `${key}=${v}`).toBe(want);
    const [narrowed] = mergeCatalog([spec('retention_days', '30', '30', 'number', 7, 90)]).defs;
    expect(validateSetting(narrowed, '5')).toBe('O mínimo é 7.');
    expect(validateSetting(narrowed, '91')).toBe('O máximo é 90.');
  });

  it('leaves adapters and other kinds to the server', () => {
    expect(validateSetting(def('headless_adapter'), 'qualquer')).toBeUndefined();
    expect(validateSetting({ ...def('retention_days'), kind: 'text' }, 'abc')).toBeUndefined();
  });
});

describe('settingsToSave', () => {
  it('sends only changed, non-empty values, trimmed', () => {
    const current = { ...values, headless_adapter: 'gemini', auto_daily_cap: ' 5 ', handoff_threshold_pct: '', headless_timeout_s: '600' };
    expect(settingsToSave(defs, values, current)).toEqual({ headless_adapter: 'gemini', auto_daily_cap: '5' });
  });

  it('ignores keys outside the catalogue', () => {
    expect(settingsToSave(defs, {}, { vault_salt: 'x' })).toEqual({});
  });
});
