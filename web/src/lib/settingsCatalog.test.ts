import { describe, expect, it } from 'vitest';
import { SETTINGS, settingsToSave, validateSetting } from './settingsCatalog';

const def = (key: string) => SETTINGS.find((d) => d.key === key)!;

describe('validateSetting', () => {
  it('accepts an empty value (nothing is sent)', () => {
    expect(validateSetting(def('retention_days'), '  ')).toBeUndefined();
  });

  it('wants whole numbers made of digits only', () => {
    for (const bad of ['3.5', '-1', 'abc', '1e3', '12 dias'])
      expect(validateSetting(def('retention_days'), bad), bad).toMatch(/algarismos/);
    expect(validateSetting(def('retention_days'), ' 45 ')).toBeUndefined();
  });

  it('applies each setting’s range', () => {
    expect(validateSetting(def('retention_days'), '0')).toBe('O mínimo é 1.');
    expect(validateSetting(def('handoff_threshold_pct'), '101')).toBe('O máximo é 100.');
    expect(validateSetting(def('handoff_threshold_pct'), '100')).toBeUndefined();
    expect(validateSetting(def('secret_approval_timeout_s'), '0')).toBe('O mínimo é 1.');
    // Zero is meaningful for these two: never degrade, never auto-apply.
    expect(validateSetting(def('health_consec_failures'), '0')).toBeUndefined();
    expect(validateSetting(def('auto_daily_cap'), '0')).toBeUndefined();
  });

  it('covers the settings the user may change, and not the ones the system writes', () => {
    expect(SETTINGS.map((d) => d.key).sort()).toEqual(
      [
        'auto_daily_cap',
        'handoff_threshold_pct',
        'headless_adapter',
        'health_consec_failures',
        'health_min_success_rate',
        'retention_days',
        'secret_approval_timeout_s',
      ].sort(),
    );
  });
});

describe('settingsToSave', () => {
  it('sends only changed, non-empty values, trimmed', () => {
    const initial = { retention_days: '30', headless_adapter: 'claude-code' };
    const current = { retention_days: '30', headless_adapter: 'codex', auto_daily_cap: ' 5 ', handoff_threshold_pct: '' };
    expect(settingsToSave(initial, current)).toEqual({ headless_adapter: 'codex', auto_daily_cap: '5' });
  });

  it('ignores keys outside the catalogue', () => {
    expect(settingsToSave({}, { vault_salt: 'x' })).toEqual({});
  });
});
