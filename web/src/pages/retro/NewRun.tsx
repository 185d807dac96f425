// A new run: the inventory of the history with live progress per CLI, its
// report and estimate, then the scope of the run and its planning.
import { useState } from 'preact/hooks';
import { ErrorBox } from '../../components/States';
import { useEvent } from '../../events';
import { EV } from '../../eventCatalog';
import { adapterName, formatDateTime } from '../../lib/format';
import {
  estimateCalls,
  estimateText,
  foldersText,
  reportFromEvent,
  startInventory,
  windowText,
  withProgress,
  type CliProgress,
  type InventoryReport,
} from '../../lib/retro';
import { useNumberSetting } from '../../lib/serverSettings';
import { useAction } from '../../lib/useAction';
import { ScopeForm } from './ScopeForm';

const INVENTORY_EVENTS = [EV.retroInventoryProgress, EV.retroInventoryDone] as const;

export function NewRun() {
  const [windowDays, setWindowDays] = useState(0);
  const [scanning, setScanning] = useState(false);
  const [progress, setProgress] = useState<Record<string, CliProgress>>({});
  const [report, setReport] = useState<InventoryReport | undefined>();
  const [scanError, setScanError] = useState<string | undefined>();
  // The window the report was made with: the plan takes the same.
  const [reportWindow, setReportWindow] = useState(0);
  const start = useAction();

  useEvent(INVENTORY_EVENTS, (e) => {
    if (!scanning) return;
    if (e.type === EV.retroInventoryProgress) {
      const p = e.payload as { cli: string; done: number; total: number };
      setProgress((cur) => withProgress(cur, p));
      return;
    }
    const got = reportFromEvent(e.payload as Record<string, unknown>);
    setScanning(false);
    if (got.error) setScanError(got.error);
    else setReport(got.report);
  });

  const scan = (ev: Event) => {
    ev.preventDefault();
    setScanError(undefined);
    setReport(undefined);
    setProgress({});
    setReportWindow(windowDays);
    setScanning(true);
    void start.run(async () => {
      try {
        await startInventory(windowDays);
      } catch (e) {
        setScanning(false);
        throw e;
      }
    });
  };

  return (
    <>
      <section class="panel" aria-labelledby="retro-inv-title">
        <div class="panel-head">
          <h2 id="retro-inv-title">1. Inventário do histórico</h2>
        </div>
        <p class="muted small">
          Conta as sessões que cada CLI guarda, quantas o Kelvra já conhece, o período e as pastas onde rodaram, e estima
          as chamadas ao modelo de uma análise.
        </p>
        <form class="retro-inline-form" onSubmit={scan}>
          <div class="field">
            <label for="retro-window">Janela (dias)</label>
            <input
              id="retro-window"
              type="number"
              min={0}
              step={1}
              value={windowDays}
              onInput={(e) => setWindowDays(Math.max(0, Math.floor(Number(e.currentTarget.value) || 0)))}
              aria-describedby="retro-window-hint"
            />
          </div>
          <button type="submit" class="btn btn-primary" disabled={scanning}>
            {scanning ? 'Inventariando…' : report ? 'Inventariar de novo' : 'Inventariar'}
          </button>
        </form>
        <p id="retro-window-hint" class="hint">
          0 = todo o histórico.
        </p>
        {start.error && <ErrorBox message={`Não foi possível inventariar: ${start.error}`} />}
        {scanError && <ErrorBox message={`O inventário falhou: ${scanError}`} />}
        {(scanning || Object.keys(progress).length > 0) && <InventoryProgress progress={progress} scanning={scanning} />}
        {report && <InventoryView report={report} windowDays={reportWindow} />}
      </section>
      {report && <ScopeForm report={report} windowDays={reportWindow} changedWindow={windowDays !== reportWindow} />}
    </>
  );
}

// The progress of each CLI that reports it; the bars stay at their end once the report is in.
function InventoryProgress({ progress, scanning }: { progress: Record<string, CliProgress>; scanning: boolean }) {
  const entries = Object.entries(progress);
  return (
    <div class="retro-progress" role="status" aria-live="polite" data-testid="inventory-progress">
      {scanning && (
        <p>
          <span class="spinner" aria-hidden="true" /> Lendo o histórico das CLIs…
        </p>
      )}
      {entries.map(([cli, p]) => (
        <div key={cli} class="retro-bar" data-cli={cli}>
          <span class="retro-bar-label">{adapterName(cli)}</span>
          <progress max={Math.max(1, p.total)} value={p.done} aria-label={`${adapterName(cli)}: ${p.done} de ${p.total} sessões`} />
          <span class="muted small nowrap">
            {p.done} de {p.total}
          </span>
        </div>
      ))}
    </div>
  );
}

function period(oldest: number, newest: number): string {
  if (!oldest && !newest) return '—';
  return `${formatDateTime(oldest)} a ${formatDateTime(newest)}`;
}

function InventoryView({ report, windowDays }: { report: InventoryReport; windowDays: number }) {
  const promptKib = useNumberSetting('distill_prompt_kib') ?? 96;
  const clis = Object.entries(report.per_cli ?? {});
  const folders = new Set((report.folders ?? []).map((f) => f.dir)).size;
  const estimate = estimateCalls(report.estimated_invocations, folders, promptKib);
  return (
    <div class="retro-report" data-testid="inventory-report">
      <h3>
        Resultado <span class="muted small">· {windowText(windowDays)}</span>
      </h3>
      <div class="retro-table-wrap">
        <table class="table retro-table">
          <caption class="sr-only">Sessões por CLI</caption>
          <thead>
            <tr>
              <th scope="col">CLI</th>
              <th scope="col" class="num">
                Sessões
              </th>
              <th scope="col" class="num">
                Já conhecidas
              </th>
              <th scope="col">Período</th>
            </tr>
          </thead>
          <tbody>
            {clis.map(([cli, c]) => (
              <tr key={cli} data-cli={cli}>
                <td>
                  <strong>{adapterName(cli)}</strong>
                </td>
                <td class="num" data-col="sessions" data-label="Sessões">
                  {c.sessions}
                </td>
                <td class="num" data-col="known" data-label="Já conhecidas">
                  {c.already_known}
                </td>
                <td class="small" data-label="Período">{period(c.oldest_ms, c.newest_ms)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <p class="small">
        {folders === 0 ? 'Nenhuma pasta encontrada.' : `${foldersText(folders)} com sessões.`}
      </p>
      <p class="retro-estimate" data-testid="estimate">
        {estimateText(estimate)}
      </p>
    </div>
  );
}
