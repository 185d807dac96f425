// The settings the user can change, with their meaning, default and the rule
// each value must follow before it is sent.

export interface SettingDef {
  key: string;
  label: string;
  help: string;
  defaultValue: string;
  kind: 'adapter' | 'number';
  min?: number;
  max?: number;
  unit?: string;
  note?: string;
}

export const SETTINGS: SettingDef[] = [
  {
    key: 'headless_adapter',
    label: 'Adaptador headless',
    help: 'CLI que roda o modelo sem terminal para destilar sessões em sugestões e como padrão do chat.',
    defaultValue: 'claude-code',
    kind: 'adapter',
    note: 'Aplicado somente depois que o Kelvra for reiniciado.',
  },
  {
    key: 'retention_days',
    label: 'Retenção de transcripts',
    help: 'Dias depois dos quais os eventos de transcript de uma sessão são apagados.',
    defaultValue: '30',
    kind: 'number',
    min: 1,
    unit: 'dias',
  },
  {
    key: 'handoff_threshold_pct',
    label: 'Limite para handoff',
    help: 'Uso da janela de contexto a partir do qual a sessão avisa que está quase cheia e oferece o handoff.',
    defaultValue: '80',
    kind: 'number',
    min: 1,
    max: 100,
    unit: '%',
  },
  {
    key: 'secret_approval_timeout_s',
    label: 'Tempo para aprovar segredos',
    help: 'Segundos de espera pela sua resposta quando um agente pede um segredo.',
    defaultValue: '120',
    kind: 'number',
    min: 1,
    unit: 's',
  },
  {
    key: 'health_consec_failures',
    label: 'Falhas seguidas para degradar',
    help: 'Usos com falha em sequência a partir dos quais uma skill é considerada degradada.',
    defaultValue: '2',
    kind: 'number',
    min: 0,
    unit: 'falhas',
  },
  {
    key: 'health_min_success_rate',
    label: 'Taxa mínima de sucesso',
    help: 'Referência de saúde das skills exibida pelo aplicativo.',
    defaultValue: '',
    kind: 'number',
    min: 0,
    max: 100,
    unit: '%',
    note: 'Guardada para o aplicativo; o servidor ainda não a usa.',
  },
  {
    key: 'auto_daily_cap',
    label: 'Aplicações automáticas por dia',
    help: 'Quantas correções o sistema pode aplicar sozinho por dia. 0 desliga a aplicação automática.',
    defaultValue: '3',
    kind: 'number',
    min: 0,
    unit: 'por dia',
  },
];

// Error text for a value, or undefined when it may be saved. An empty value
// is valid: it is not sent, and the stored value stays.
export function validateSetting(def: SettingDef, raw: string): string | undefined {
  const v = raw.trim();
  if (v === '') return undefined;
  if (def.kind === 'adapter') return undefined;
  if (!/^\d+$/.test(v)) return 'Use apenas algarismos (número inteiro).';
  const n = Number(v);
  if (def.min !== undefined && n < def.min) return `O mínimo é ${def.min}.`;
  if (def.max !== undefined && n > def.max) return `O máximo é ${def.max}.`;
  return undefined;
}

// The members to send: changed, non-empty values, trimmed.
export function settingsToSave(initial: Record<string, string>, current: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const def of SETTINGS) {
    const v = (current[def.key] ?? '').trim();
    if (v !== '' && v !== (initial[def.key] ?? '').trim()) out[def.key] = v;
  }
  return out;
}
