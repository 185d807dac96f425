// The clusters of a run: the model's proposal (awaited with its elapsed time),
// each proposal to approve (with a new name) or discard, several merged into
// one project, and the folders no cluster covers.
import { useEffect, useRef, useState } from 'preact/hooks';
import { listProjects } from '../../api';
import { Link } from '../../components/Link';
import { Empty, ErrorBox, Loading } from '../../components/States';
import { useLiveReload } from '../../events';
import { EV } from '../../eventCatalog';
import { formatElapsed } from '../../lib/format';
import {
  approveCluster,
  canCluster,
  decisionLabel,
  discardCluster,
  foldersText,
  isPending,
  listClusters,
  listOf,
  listUncovered,
  mergeClusters,
  proposeClusters,
  sessionsText,
  type RetroCluster,
  type RetroRun,
} from '../../lib/retro';
import { useAction } from '../../lib/useAction';
import { useAsync } from '../../lib/useAsync';
import { useElapsed } from '../../lib/useElapsed';
import { ProjectOptions } from '../../components/ProjectOptions';

export function ClustersStep({ run, onChanged }: { run: RetroRun; onChanged: () => void }) {
  const clusters = useAsync(() => listClusters(run.id), [run.id]);
  const uncovered = useAsync(() => listUncovered(run.id), [run.id]);
  const projects = useAsync(listProjects, []);
  const propose = useAction();
  const [proposingSince, setProposingSince] = useState(0);
  const [selected, setSelected] = useState<string[]>([]);
  const busy = propose.busy;
  const elapsed = useElapsed(busy, proposingSince);

  const reloadAll = () => {
    clusters.reload();
    uncovered.reload();
    projects.reload();
  };
  // Another tab's proposal, or the end of one this page did not start.
  useLiveReload([EV.retroClusterProposed], reloadAll, (e) => e.payload.run_id === run.id);
  // A status changed elsewhere (another tab) may bring clusters: read them again.
  const seenStatus = useRef(run.status);
  useEffect(() => {
    if (seenStatus.current === run.status) return;
    seenStatus.current = run.status;
    reloadAll();
  }, [run.status]);

  const changed = () => {
    reloadAll();
    onChanged();
  };
  const doPropose = () => {
    setProposingSince(Date.now());
    void propose.run(async () => {
      try {
        await proposeClusters(run.id);
      } finally {
        setProposingSince(0);
        changed();
      }
    });
  };

  const list = clusters.data ?? [];
  const pending = list.filter(isPending);
  const decided = list.filter((c) => !isPending(c));
  const names = new Map((projects.data ?? []).map((p) => [p.id, p.name]));
  const approved = decided.some((c) => c.decision === 'approved');
  const offerPropose = canCluster(run.status) && (list.length === 0 || run.status !== 'clustered');
  const chosen = pending.filter((c) => selected.includes(c.id));

  return (
    <>
      <section class="panel" aria-labelledby="retro-clusters-title" aria-busy={busy}>
        <div class="panel-head">
          <h2 id="retro-clusters-title">Agrupamento em projetos</h2>
          {offerPropose && (
            <button type="button" class="btn btn-primary" disabled={busy} onClick={doPropose}>
              {busy ? 'Propondo…' : 'Propor agrupamento'}
            </button>
          )}
        </div>
        <p class="muted small">
          O modelo agrupa as pastas das sessões em projetos. Aprove (com outro nome, se quiser), descarte ou una propostas;
          só as sessões de grupos aprovados são analisadas.
        </p>
        {busy && (
          <p class="retro-progress" role="status" aria-live="polite" data-testid="clustering">
            <span class="spinner" aria-hidden="true" /> O modelo está agrupando as pastas… {formatElapsed(elapsed)}
          </p>
        )}
        {run.status === 'clustering' && !busy && (
          <p class="banner banner-warn small" role="status">
            Um agrupamento está em andamento (talvez em outra aba); a proposta aparece aqui quando terminar.
          </p>
        )}
        {propose.error && <ErrorBox message={`O agrupamento falhou: ${propose.error}`} />}
        {clusters.loading && <Loading label="Carregando os grupos…" />}
        {clusters.error && <ErrorBox message={`Não foi possível ler os grupos: ${clusters.error}`} onRetry={clusters.reload} />}
        {clusters.data && list.length === 0 && !busy && (
          <Empty title="Nenhum grupo proposto ainda">Peça ao modelo uma proposta de agrupamento das pastas.</Empty>
        )}
        {pending.length > 0 && (
          <>
            <h3 class="retro-sub">Propostas a decidir ({pending.length})</h3>
            <ul class="retro-clusters">
              {pending.map((c) => (
                <ClusterCard
                  key={c.id}
                  c={c}
                  projectName={c.existing_project_id ? names.get(c.existing_project_id) : undefined}
                  selected={selected.includes(c.id)}
                  onSelect={(on) => setSelected((cur) => (on ? [...cur, c.id] : cur.filter((x) => x !== c.id)))}
                  onDone={changed}
                />
              ))}
            </ul>
            <MergeBar
              runId={run.id}
              chosen={chosen}
              projects={projects.data ?? []}
              onDone={() => {
                setSelected([]);
                changed();
              }}
            />
          </>
        )}
        {decided.length > 0 && (
          <>
            <h3 class="retro-sub">Decididos ({decided.length})</h3>
            <ul class="retro-decided">
              {decided.map((c) => (
                <li key={c.id} data-cluster={c.id} data-decision={c.decision}>
                  <strong>{c.name}</strong> <span class={`badge retro-decision-${c.decision}`}>{decisionLabel(c.decision)}</span>
                  {c.approved_project_id && (
                    <>
                      {' '}
                      → <Link href={`/projetos/${encodeURIComponent(c.approved_project_id)}`}>
                        {names.get(c.approved_project_id) ?? 'projeto'}
                      </Link>
                    </>
                  )}
                  <span class="muted small"> · {foldersText(listOf(c.dirs).length)}</span>
                </li>
              ))}
            </ul>
          </>
        )}
        {approved && (
          <p class="form-actions">
            <Link class="btn btn-primary" href={`/retrospectiva/${encodeURIComponent(run.id)}/execucao`}>
              Seguir para a execução
            </Link>
          </p>
        )}
      </section>
      <section class="panel" aria-labelledby="retro-uncovered-title" data-testid="uncovered">
        <h2 id="retro-uncovered-title">Pastas sem grupo</h2>
        {uncovered.loading && <Loading label="Carregando…" />}
        {uncovered.error && (
          <ErrorBox message={`Não foi possível ler as pastas sem grupo: ${uncovered.error}`} onRetry={uncovered.reload} />
        )}
        {uncovered.data &&
          (uncovered.data.length === 0 ? (
            <p class="muted small">Todas as pastas do escopo estão em algum grupo.</p>
          ) : (
            <>
              <p class="muted small">
                Nenhum grupo proposto ou aprovado cobre estas pastas: as sessões delas não serão analisadas.
              </p>
              <ul class="retro-checklist">
                {uncovered.data.map((u) => (
                  <li key={u.dir} data-dir={u.dir}>
                    <span class="chip-path retro-path" title={u.dir}>
                      {u.dir}
                    </span>
                    <span class="muted small nowrap">{sessionsText(u.sessions)}</span>
                  </li>
                ))}
              </ul>
            </>
          ))}
      </section>
    </>
  );
}

function ClusterCard({
  c,
  projectName,
  selected,
  onSelect,
  onDone,
}: {
  c: RetroCluster;
  projectName: string | undefined;
  selected: boolean;
  onSelect: (on: boolean) => void;
  onDone: () => void;
}) {
  const [name, setName] = useState(c.name);
  const act = useAction();
  const dirs = listOf(c.dirs);
  const sessions = listOf(c.session_ids).length;
  const nameId = `retro-cl-name-${c.id}`;
  return (
    <li class="card retro-cluster" data-cluster={c.id} data-name={c.name}>
      <div class="retro-cluster-head">
        <label class="retro-select">
          <input type="checkbox" checked={selected} onChange={(e) => onSelect(e.currentTarget.checked)} />
          <span class="sr-only">Selecionar {c.name} para unir</span>
        </label>
        <div class="field retro-cluster-name">
          <label for={nameId} class="sr-only">
            Nome do projeto
          </label>
          <input id={nameId} value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </div>
      </div>
      {c.description && <p class="small">{c.description}</p>}
      {c.existing_project_id && (
        <p class="small">
          Projeto existente:{' '}
          <Link href={`/projetos/${encodeURIComponent(c.existing_project_id)}`}>{projectName ?? c.existing_project_id}</Link>
        </p>
      )}
      <ul class="chips" aria-label="Pastas do grupo">
        {dirs.map((d) => (
          <li key={d} class="chip">
            <span class="chip-path" title={d}>
              {d}
            </span>
          </li>
        ))}
      </ul>
      <p class="muted small">{sessionsText(sessions)}</p>
      {act.error && <ErrorBox message={act.error} />}
      <div class="card-actions">
        <button
          type="button"
          class="btn btn-primary btn-small"
          disabled={act.busy || !name.trim()}
          onClick={() =>
            act.run(async () => {
              await approveCluster(c.id, name.trim() === c.name ? '' : name.trim());
              onDone();
            })
          }
        >
          Aprovar
        </button>
        <button
          type="button"
          class="btn btn-small"
          disabled={act.busy}
          onClick={() =>
            act.run(async () => {
              await discardCluster(c.id);
              onDone();
            })
          }
        >
          Descartar
        </button>
      </div>
    </li>
  );
}

function MergeBar({
  runId,
  chosen,
  projects,
  onDone,
}: {
  runId: string;
  chosen: RetroCluster[];
  projects: { id: string; name: string }[];
  onDone: () => void;
}) {
  const [name, setName] = useState('');
  const [existing, setExisting] = useState('');
  const act = useAction();
  if (chosen.length < 2)
    return <p class="muted small retro-merge-hint">Marque dois ou mais grupos para uni-los em um só projeto.</p>;
  return (
    <form
      class="retro-merge"
      aria-label="Unir grupos"
      onSubmit={(e) => {
        e.preventDefault();
        void act.run(async () => {
          await mergeClusters(runId, chosen.map((c) => c.id), existing ? '' : name.trim(), existing);
          onDone();
        });
      }}
    >
      <p class="small">
        Unir <strong>{chosen.map((c) => c.name).join(', ')}</strong> em:
      </p>
      <div class="retro-fields">
        <div class="field">
          <label for="retro-merge-name">Nome do projeto novo</label>
          <input
            id="retro-merge-name"
            value={name}
            placeholder={chosen[0].name}
            disabled={Boolean(existing)}
            onInput={(e) => setName(e.currentTarget.value)}
          />
        </div>
        <div class="field">
          <label for="retro-merge-existing">ou um projeto existente</label>
          <select id="retro-merge-existing" value={existing} onChange={(e) => setExisting(e.currentTarget.value)}>
            <option value="">Nenhum (criar novo)</option>
            <ProjectOptions projects={projects} />
          </select>
        </div>
      </div>
      {act.error && <ErrorBox message={`Não foi possível unir: ${act.error}`} />}
      <button type="submit" class="btn btn-primary" disabled={act.busy}>
        {act.busy ? 'Unindo…' : `Unir ${chosen.length} grupos`}
      </button>
    </form>
  );
}
