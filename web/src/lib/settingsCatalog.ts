// The settings page's view of the server's settings catalogue: the server
// owns each setting's kind, default and range; this file adds only the words
// shown for it. Values are checked against the server's range before sending.
import type { SettingSpec } from '../api';

export interface SettingText {
  label: string;
  help: string;
  unit?: string;
  note?: string;
}

export interface SettingDef extends SettingText {
  key: string;
  defaultValue: string;
  // "adapter" and "number" have their own input; any other kind is free text.
  kind: string;
  min?: number;
  max?: number;
}

export const SETTING_TEXTS: Record<string, SettingText> = {
  headless_adapter: {
    label: 'Adaptador headless',
    help: 'CLI que roda o modelo sem terminal para destilar sessões em sugestões e como padrão do chat. Vale a partir da próxima execução.',
  },
  headless_timeout_s: {
    label: 'Tempo limite das execuções headless',
    help: 'Duração máxima de cada execução do modelo sem terminal; uma execução que passar desse tempo é interrompida.',
    unit: 's',
  },
  retention_days: {
    label: 'Retenção de transcripts',
    help: 'Dias depois dos quais os eventos de transcript de uma sessão são apagados.',
    unit: 'dias',
  },
  handoff_threshold_pct: {
    label: 'Limite para handoff',
    help: 'Uso da janela de contexto a partir do qual a sessão avisa que está quase cheia e oferece o handoff.',
    unit: '%',
  },
  secret_approval_timeout_s: {
    label: 'Tempo para aprovar segredos',
    help: 'Segundos de espera pela sua resposta quando um agente pede um segredo.',
    unit: 's',
  },
  health_consec_failures: {
    label: 'Falhas seguidas para degradar',
    help: 'Usos com falha em sequência a partir dos quais uma skill é considerada degradada.',
    unit: 'falhas',
  },
  health_min_success_rate: {
    label: 'Taxa mínima de sucesso',
    help: 'Referência de saúde das skills exibida pelo aplicativo.',
    unit: '%',
    note: 'Guardada para o aplicativo; o servidor ainda não a usa.',
  },
  auto_daily_cap: {
    label: 'Aplicações automáticas por dia',
    help: 'Quantas correções o sistema pode aplicar sozinho por dia. 0 desliga a aplicação automática.',
    unit: 'por dia',
  },
};

// The catalogue in the server's order with the words of each setting, and the
// stored values by key. A setting this file has no words for shows its key.
export function mergeCatalog(specs: SettingSpec[]): { defs: SettingDef[]; values: Record<string, string> } {
  const defs = specs.map((s) => ({
    ...(SETTING_TEXTS[s.key] ?? { label: s.key, help: '' }),
    key: s.key,
    defaultValue: s.default,
    kind: s.kind,
    min: s.min ?? undefined,
    max: s.max ?? undefined,
  }));
  return { defs, values: Object.fromEntries(specs.map((s) => [s.key, s.value])) };
}

// The whole-number value of a setting (its default when unset), or undefined
// when the catalogue lacks it or holds no number for it.
export function numberSetting(specs: SettingSpec[], key: string): number | undefined {
  const s = specs.find((x) => x.key === key);
  const v = (s?.value || s?.default || '').trim();
  return /^\d+$/.test(v) ? Number(v) : undefined;
}

// "Inteiro de 1 a 100.", "Inteiro, mínimo 1." and so on; "" for other kinds.
export function rangeText(def: SettingDef): string {
  if (def.kind !== 'number') return '';
  if (def.min !== undefined && def.max !== undefined) return `Inteiro de ${def.min} a ${def.max}.`;
  if (def.min !== undefined) return `Inteiro, mínimo ${def.min}.`;
  if (def.max !== undefined) return `Inteiro, máximo ${def.max}.`;
  return 'Inteiro.';
}

// Error text for a value, or undefined when it may be saved. An empty value
// is valid: it is not sent, and the stored value stays.
export function validateSetting(def: SettingDef, raw: string): string | undefined {
  const v = raw.trim();
  if (v === '' || def.kind !== 'number') return undefined;
  if (!/^\d+$/.test(v)) return 'Use apenas algarismos (número inteiro).';
  const n = Number(v);
  if (def.min !== undefined && n < def.min) return `O mínimo é ${def.min}.`;
  if (def.max !== undefined && n > def.max) return `O máximo é ${def.max}.`;
  return undefined;
}

// The members to send: settings of the catalogue whose value changed and is
// not empty, trimmed.
export function settingsToSave(
  defs: SettingDef[],
  initial: Record<string, string>,
  current: Record<string, string>,
): Record<string, string> {
  const out: Record<string, string> = {};
  for (const def of defs) {
    const v = (current[def.key] ?? '').trim();
    if (v !== '' && v !== (initial[def.key] ?? '').trim()) out[def.key] = v;
  }
  return out;
}
