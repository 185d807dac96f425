// The stored settings, read once per page load and shared by the views that
// depend on one (the context bars' handoff threshold). The settings page
// passes on what it loads and saves, so those views follow at once.
import { useEffect, useState } from 'preact/hooks';
import { getSettings, type SettingSpec } from '../api';
import { numberSetting } from './settingsCatalog';

let specs: SettingSpec[] | undefined;
let loading = false;
const listeners = new Set<() => void>();

function publish(next: SettingSpec[]) {
  specs = next;
  listeners.forEach((l) => l());
}

// A failed read leaves the settings unknown; the next view that asks tries again.
function ensureLoaded() {
  if (specs || loading) return;
  loading = true;
  getSettings()
    .then(publish, () => undefined)
    .finally(() => (loading = false));
}

// The catalogue as the settings page just read it.
export function settingsRead(next: SettingSpec[]) {
  publish(next);
}

// Values the settings page just stored.
export function settingsSaved(values: Record<string, string>) {
  if (specs) publish(specs.map((s) => (s.key in values ? { ...s, value: values[s.key] } : s)));
}

// The settings as they are now, re-rendering the caller when they change;
// undefined until they arrive.
function useSpecs(): SettingSpec[] | undefined {
  const [, setTick] = useState(0);
  useEffect(() => {
    const l = () => setTick((t) => t + 1);
    listeners.add(l);
    ensureLoaded();
    return () => void listeners.delete(l);
  }, []);
  return specs;
}

// A setting's current value (stored, else its default); undefined until the settings arrive.
export function useSetting(key: string): string | undefined {
  return useSpecs()?.find((s) => s.key === key)?.value;
}

// A number setting's current value; undefined until the settings arrive.
export function useNumberSetting(key: string): number | undefined {
  const current = useSpecs();
  return current ? numberSetting(current, key) : undefined;
}

// Context use (%) from which a session is offered the handoff.
export const useHandoffThreshold = () => useNumberSetting('handoff_threshold_pct');
