// The scope of a new run: which CLIs and folders, the CLI and model that run
// the batches, the budgets of model calls; "Planejar" makes the run (or finds
// the open one of the same scope) and opens it.
import { useMemo, useState } from 'preact/hooks';
import { listAdapters } from '../../api';
import { FilterText } from '../../components/FilterText';
import { ErrorBox } from '../../components/States';
import { adapterName } from '../../lib/format';
import {
  estimateCalls,
  estimateText,
  filterFolders,
  foldersOf,
  planRun,
  sessionsText,
  type InventoryReport,
} from '../../lib/retro';
import { useNumberSetting, useSetting } from '../../lib/serverSettings';
import { useAction } from '../../lib/useAction';
import { useAsync } from '../../lib/useAsync';
import { navigate } from '../../router';
import { HeadlessChoice } from '../../components/HeadlessChoice';
import { rememberPlan } from './planNotice';

export function ScopeForm({
  report,
  windowDays,
  changedWindow,
}: {
  report: InventoryReport;
  windowDays: number;
  changedWindow: boolean;
}) {
  const withSessions = Object.entries(report.per_cli ?? {})
    .filter(([, c]) => c.sessions > 0)
    .map(([id]) => id);
  const [clis, setClis] = useState<string[]>(withSessions);
  const allFolders = useMemo(() => foldersOf(report, clis), [report, clis.join(',')]);
  // Folders left out; every other folder of the chosen CLIs is in.
  const [excluded, setExcluded] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState('');
  const [adapter, setAdapter] = useState('');
  const [model, setModel] = useState('');
  const [perHour, setPerHour] = useState(0);
  const [total, setTotal] = useState(0);
  const adapters = useAsync(listAdapters, []);
  const configured = useSetting('headless_adapter') ?? '';
  const promptKib = useNumberSetting('distill_prompt_kib') ?? 96;
  const plan = useAction();

  const chosen = allFolders.filter((f) => !excluded.has(f.dir));
  const shown = filterFolders(allFolders, filter);
  const allSessions = allFolders.reduce((n, f) => n + f.sessions, 0);
  const chosenSessions = chosen.reduce((n, f) => n + f.sessions, 0);
  const everySession = foldersOf(report).reduce((n, f) => n + f.sessions, 0);
  // The report's pending sessions, in the share of the history chosen.
  const pending = everySession ? Math.round((report.estimated_invocations * chosenSessions) / everySession) : 0;
  const estimate = estimateCalls(pending, chosen.length, promptKib);

  const toggleCli = (id: string, on: boolean) => setClis((cur) => (on ? [...cur, id] : cur.filter((x) => x !== id)));
  const toggleDir = (dir: string, on: boolean) =>
    setExcluded((cur) => {
      const next = new Set(cur);
      if (on) next.delete(dir);
      else next.add(dir);
      return next;
    });
  const setShown = (on: boolean) =>
    setExcluded((cur) => {
      const next = new Set(cur);
      for (const f of shown) on ? next.delete(f.dir) : next.add(f.dir);
      return next;
    });

  const submit = (e: Event) => {
    e.preventDefault();
    if (clis.length === 0 || chosen.length === 0) {
      plan.setError('Escolha ao menos uma CLI e uma pasta.');
      return;
    }
    void plan.run(async () => {
      const got = await planRun({
        scope: {
          clis,
          // Every folder chosen is the whole history of those CLIs.
          dirs: chosen.length === allFolders.length ? null : chosen.map((f) => f.dir),
          window_days: windowDays,
          adapter,
          model,
        },
        budget_per_hour: perHour,
        budget_total: total,
      });
      rememberPlan(got);
      navigate(`/retrospectiva/${encodeURIComponent(got.id)}`);
    });
  };

  if (withSessions.length === 0)
    return (
      <section class="panel">
        <h2>2. Escopo</h2>
        <p class="muted">Nenhuma CLI tem sessões nesta janela: não há o que analisar.</p>
      </section>
    );

  return (
    <form class="panel retro-scope" aria-labelledby="retro-scope-title" onSubmit={submit}>
      <div class="panel-head">
        <h2 id="retro-scope-title">2. Escopo da análise</h2>
      </div>
      {changedWindow && (
        <p class="banner banner-warn small" role="status">
          A janela mudou desde o inventário; o plano usa a do inventário ({windowDays} dias). Inventarie de novo para usar a nova.
        </p>
      )}
      <fieldset class="field">
        <legend>CLIs</legend>
        <div class="choice-grid">
          {withSessions.map((id) => (
            <label key={id} class="choice">
              <input type="checkbox" checked={clis.includes(id)} onChange={(e) => toggleCli(id, e.currentTarget.checked)} />
              <span class="choice-text">
                {adapterName(id)}
                <span class="muted small">{sessionsText(report.per_cli[id].sessions)}</span>
              </span>
            </label>
          ))}
        </div>
      </fieldset>

      <fieldset class="field retro-folders">
        <legend>
          Pastas <span class="muted small">({chosen.length} de {allFolders.length} · {chosenSessions} de {allSessions} sessões)</span>
        </legend>
        <div class="retro-folder-tools">
          <FilterText id="retro-folder-filter" label="Filtrar pastas" value={filter} onChange={(v) => setFilter(v)} />
          <button type="button" class="btn btn-small" onClick={() => setShown(true)}>
            Marcar {filter ? 'as filtradas' : 'todas'}
          </button>
          <button type="button" class="btn btn-small" onClick={() => setShown(false)}>
            Desmarcar {filter ? 'as filtradas' : 'todas'}
          </button>
        </div>
        <ul class="retro-checklist" aria-label="Pastas do histórico">
          {shown.map((f) => (
            <li key={f.dir}>
              <label>
                <input type="checkbox" checked={!excluded.has(f.dir)} onChange={(e) => toggleDir(f.dir, e.currentTarget.checked)} />
                <span class="chip-path retro-path" title={f.dir}>
                  {f.dir}
                </span>
                <span class="muted small nowrap">{sessionsText(f.sessions)}</span>
              </label>
            </li>
          ))}
          {shown.length === 0 && <li class="muted small">Nenhuma pasta com esse filtro.</li>}
        </ul>
      </fieldset>

      <div class="retro-fields">
        <HeadlessChoice
          idPrefix="retro"
          label="CLI que analisa"
          adapters={adapters.data ?? []}
          configured={configured}
          adapter={adapter}
          model={model}
          onAdapter={setAdapter}
          onModel={setModel}
        />
        <div class="field">
          <label for="retro-per-hour">Chamadas por hora</label>
          <input
            id="retro-per-hour"
            type="number"
            min={0}
            value={perHour}
            onInput={(e) => setPerHour(Math.max(0, Math.floor(Number(e.currentTarget.value) || 0)))}
            aria-describedby="retro-budget-hint"
          />
        </div>
        <div class="field">
          <label for="retro-total">Chamadas no total</label>
          <input
            id="retro-total"
            type="number"
            min={0}
            value={total}
            onInput={(e) => setTotal(Math.max(0, Math.floor(Number(e.currentTarget.value) || 0)))}
            aria-describedby="retro-budget-hint"
          />
        </div>
      </div>
      <p id="retro-budget-hint" class="hint">
        0 = sem limite. Ao atingir um limite a execução pausa, e você retoma quando quiser.
      </p>
      <p class="retro-estimate" data-testid="scope-estimate">
        Para esta seleção: {estimateText(estimate)}
      </p>
      {plan.error && <ErrorBox message={`Não foi possível planejar: ${plan.error}`} />}
      <div class="form-actions">
        <button type="submit" class="btn btn-primary" disabled={plan.busy}>
          {plan.busy ? 'Planejando…' : 'Planejar'}
        </button>
      </div>
    </form>
  );
}
