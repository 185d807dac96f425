// One skill: its evolution policy, the timeline of its generations with
// revert and promote, a diff between any two of them, how its uses went,
// the variants other skills made of it, and its export as SKILL.md.
import { useEffect, useMemo, useState } from 'preact/hooks';
import {
  exportSkillToDir,
  getProject,
  getSkill,
  getSkillStats,
  listSkillBranches,
  listSkillGenerations,
  listSkillUsage,
  promoteSkill,
  revertSkill,
  setProjectSkillsPolicy,
  setSkillPolicy,
  skillExportUrl,
  type EvolutionPolicy,
  type Skill,
  type SkillGeneration,
  type SkillStats,
  type SkillUsage,
} from '../api';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Dialog } from '../components/Dialog';
import { DirPicker } from '../components/DirPicker';
import { FormActions } from '../components/FormActions';
import { LineDiff } from '../components/LineDiff';
import { Link } from '../components/Link';
import { Markdown } from '../components/Markdown';
import { Empty, ErrorBox, Loading } from '../components/States';
import { EV } from '../eventCatalog';
import { useEvent, useLiveReload } from '../events';
import { formatDateTime, formatRelative, policyName } from '../lib/format';
import { notify } from '../lib/notices';
import {
  activationKind,
  authorshipLabel,
  defaultDiffPair,
  evolutionLabel,
  newestFirst,
  percent,
  pipelineSteps,
  POLICIES,
  seriesPath,
  seriesSummary,
  successSeries,
  trendLabel,
} from '../lib/skills';
import { useAction } from '../lib/useAction';
import { useAsync } from '../lib/useAsync';
import '../skills.css';

// Events that change what this page shows of its skill.
const SKILL_PAGE_EVENTS = [
  EV.skillSaved,
  EV.skillGenerationCreated,
  EV.skillReverted,
  EV.skillAutoApplied,
  EV.skillAutoSuspended,
] as const;

interface Lineage {
  skill: Skill;
  gens: SkillGeneration[];
}

export function SkillDetail({ projectId, skillId }: { projectId: string; skillId: string }) {
  const project = useAsync(() => getProject(projectId), [projectId]);
  const lineage = useAsync<Lineage>(
    () => Promise.all([getSkill(skillId), listSkillGenerations(skillId)]).then(([skill, gens]) => ({ skill, gens: gens ?? [] })),
    [skillId],
  );
  const stats = useAsync(() => getSkillStats(skillId), [skillId]);
  const usage = useAsync(() => listSkillUsage(skillId), [skillId]);
  const branches = useAsync(() => listSkillBranches(skillId), [skillId]);
  const [gone, setGone] = useState(false);
  const reloadAll = () => {
    lineage.reload();
    stats.reload();
    usage.reload();
    branches.reload();
  };
  useLiveReload(SKILL_PAGE_EVENTS, reloadAll, (e) => e.payload.skill_id === skillId);
  useEvent([EV.skillDeleted], (e) => e.payload.skill_id === skillId && setGone(true));

  const skill = lineage.data?.skill;
  const skillsHref = `/projetos/${projectId}/skills`;
  useEffect(() => {
    if (skill) document.title = `${skill.name || skill.slug} · Kelvra`;
  }, [skill?.name]);

  return (
    <section class="page skill-page" aria-labelledby="page-title">
      <nav class="crumbs page-crumbs" aria-label="Trilha">
        <Link href="/projetos">Projetos</Link>
        <span class="crumb-sep" aria-hidden="true">/</span>
        <Link href={skillsHref}>{project.data?.name ?? 'Projeto'}</Link>
        <span class="crumb-sep" aria-hidden="true">/</span>
        <span aria-current="page">{skill ? skill.name || skill.slug : '…'}</span>
      </nav>
      {lineage.loading && <Loading label="Carregando skill…" />}
      {lineage.error && <ErrorBox message={lineage.error} onRetry={lineage.reload} />}
      {skill && gone && (
        <>
          <h1 id="page-title">{skill.name || skill.slug}</h1>
          <Empty
            title="Esta skill foi excluída"
            actions={
              <Link class="btn btn-primary" href={skillsHref}>
                Ver as skills do projeto
              </Link>
            }
          >
            Ela foi excluída em outra janela ou por outro cliente do Kelvra.
          </Empty>
        </>
      )}
      {skill && lineage.data && !gone && (
        <>
          <header class="page-head">
            <div>
              <h1 id="page-title">{skill.name || skill.slug}</h1>
              <p class="muted tags skill-head-tags">
                <span class="badge">Geração ativa {skill.active_generation}</span>
                <span class="badge badge-quiet">{skill.origin === 'learned' ? 'Aprendida' : skill.origin}</span>
                <code class="small">{skill.slug}</code>
                <span class="small">atualizada {formatRelative(skill.updated_at)}</span>
              </p>
            </div>
            <div class="actions">
              <Link class="btn" href={skillsHref}>
                ← Voltar às skills
              </Link>
              <a class="btn" href={skillExportUrl(skill.id)} download={`${skill.slug}.md`}>
                Baixar SKILL.md
              </a>
              <ExportButton skill={skill} />
            </div>
          </header>

          <div class="skill-layout">
            <div class="skill-main">
              <PolicyPanel skill={skill} onSaved={(k) => lineage.setData({ ...lineage.data!, skill: k })} />
              <StatsPanel stats={stats.data} statsError={stats.error} usage={usage.data} usageError={usage.error} />
              <Timeline lineage={lineage.data} onActivated={(k) => {
                lineage.setData({ ...lineage.data!, skill: k });
                lineage.reload();
              }} />
              <DiffPanel lineage={lineage.data} />
            </div>
            <aside class="skill-side">
              <section class="panel" aria-labelledby="content-title">
                <h2 id="content-title">Conteúdo ativo</h2>
                <PipelineNote skill={skill} />
                <div class="markdown skill-content" data-testid="skill-content">
                  {skill.content.trim() ? <Markdown source={skill.content} /> : <p class="muted">Sem conteúdo.</p>}
                </div>
              </section>
              <Branches branches={branches.data} error={branches.error} />
            </aside>
          </div>
        </>
      )}
    </section>
  );
}

function PipelineNote({ skill }: { skill: Skill }) {
  const steps = pipelineSteps(skill);
  if (!steps) return null;
  return (
    <p class="hint">
      Esta skill é uma pipeline de {steps.length} etapa(s).{' '}
      <Link href={`/pipelines?projeto=${encodeURIComponent(skill.project_id)}`}>Editar na página de pipelines</Link>
    </p>
  );
}

// ---- Policy ----

function PolicyPanel({ skill, onSaved }: { skill: Skill; onSaved: (k: Skill) => void }) {
  const { busy, error, run } = useAction();
  const [applyAll, setApplyAll] = useState(false);
  // The choice shows at once; it goes back when the server refuses it.
  const [pending, setPending] = useState<EvolutionPolicy | undefined>();
  const shown = pending ?? skill.evolution_policy;
  const choose = (p: EvolutionPolicy) => {
    setPending(p);
    return run(async () => {
      try {
        const k = await setSkillPolicy(skill.id, p);
        onSaved(k);
        notify({ kind: 'ok', title: 'Política salva', text: policyName(p) });
      } finally {
        setPending(undefined);
      }
    });
  };
  return (
    <section class="panel" aria-labelledby="policy-title">
      <fieldset class="policy-set" disabled={busy}>
        <legend id="policy-title" class="panel-legend">
          Política de evolução
        </legend>
        <div class="choice-grid policy-grid">
          {POLICIES.map((p) => (
            <label key={p.value} class="choice">
              <input
                type="radio"
                name="skill-policy"
                value={p.value}
                checked={shown === p.value}
                onChange={() => choose(p.value)}
              />
              <span class="choice-text">
                <strong>{p.label}</strong>
                <span class="small muted">{p.help}</span>
              </span>
            </label>
          ))}
        </div>
      </fieldset>
      {error && <ErrorBox message={error} />}
      <div class="policy-foot">
        <button type="button" class="btn btn-small" onClick={() => setApplyAll(true)}>
          Aplicar a todas as skills do projeto
        </button>
      </div>
      {applyAll && (
        <ConfirmDialog
          title="Aplicar a todas as skills"
          confirmLabel="Aplicar a todas"
          busyLabel="Aplicando…"
          onClose={() => setApplyAll(false)}
          onConfirm={async () => {
            const p = skill.evolution_policy as EvolutionPolicy;
            await setProjectSkillsPolicy(skill.project_id, p);
            setApplyAll(false);
            notify({ kind: 'ok', title: 'Política aplicada a todas as skills do projeto', text: policyName(p) });
          }}
        >
          <p>
            Usar a política <strong>{policyName(skill.evolution_policy)}</strong> em todas as skills deste projeto?
          </p>
          <p class="muted small">A política de cada skill pode ser mudada depois, uma a uma.</p>
        </ConfirmDialog>
      )}
    </section>
  );
}

// ---- Statistics ----

function StatsPanel({
  stats,
  statsError,
  usage,
  usageError,
}: {
  stats: SkillStats | undefined;
  statsError: string | undefined;
  usage: SkillUsage[] | undefined;
  usageError: string | undefined;
}) {
  return (
    <section class="panel" aria-labelledby="stats-title">
      <h2 id="stats-title">Uso</h2>
      {statsError && <ErrorBox message={statsError} />}
      {stats && (
        <ul class="stats skill-stats" aria-label="Estatísticas de uso">
          <li class="panel-quiet">
            <div class="stat-value">{stats.total_uses}</div>
            <div class="stat-label">usos</div>
          </li>
          <li class="panel-quiet">
            <div class="stat-value">{stats.total_uses ? percent(stats.success_rate) : '—'}</div>
            <div class="stat-label">taxa de sucesso</div>
          </li>
          <li class="panel-quiet">
            <div class={`stat-value ${stats.consec_fail > 0 ? 'stat-bad' : ''}`}>{stats.consec_fail}</div>
            <div class="stat-label">falhas seguidas</div>
          </li>
          <li class="panel-quiet">
            <div class={`stat-value trend-${stats.trend}`}>{trendLabel(stats.trend)}</div>
            <div class="stat-label">tendência</div>
          </li>
        </ul>
      )}
      {usageError && <ErrorBox message={usageError} />}
      {usage && <RateChart usage={usage} />}
    </section>
  );
}

const CHART_W = 600;
const CHART_H = 120;

// The recent success rate after each finished use, as a line.
function RateChart({ usage }: { usage: SkillUsage[] }) {
  const series = useMemo(() => successSeries(usage), [usage]);
  if (series.length === 0)
    return <p class="muted small chart-empty">Nenhum uso concluído ainda: o gráfico da taxa de sucesso aparece depois do primeiro.</p>;
  const summary = seriesSummary(series);
  return (
    <figure class="rate-chart">
      <svg
        viewBox={`0 -4 ${CHART_W} ${CHART_H + 8}`}
        preserveAspectRatio="none"
        role="img"
        aria-label={`Taxa de sucesso ao longo do tempo. ${summary}`}
      >
        {[0, 0.5, 1].map((r) => (
          <line key={r} class="chart-grid" x1="0" x2={CHART_W} y1={CHART_H - r * CHART_H} y2={CHART_H - r * CHART_H} />
        ))}
        <path class="chart-line" d={seriesPath(series, CHART_W, CHART_H)} vector-effect="non-scaling-stroke" />
      </svg>
      <figcaption class="small muted">
        Taxa de sucesso dos últimos usos (janela de 10), do mais antigo ao mais recente. {summary}
      </figcaption>
    </figure>
  );
}

// ---- Timeline ----

function Timeline({ lineage, onActivated }: { lineage: Lineage; onActivated: (k: Skill) => void }) {
  const { skill, gens } = lineage;
  const [target, setTarget] = useState<SkillGeneration | undefined>();
  const ordered = useMemo(() => newestFirst(gens), [gens]);
  const kind = target ? activationKind(target.generation, skill.active_generation) : undefined;
  return (
    <section class="panel" aria-labelledby="timeline-title">
      <h2 id="timeline-title">Gerações</h2>
      {ordered.length === 0 ? (
        <p class="muted">Nenhuma geração registrada ainda.</p>
      ) : (
        <ol class="gen-list" aria-label="Gerações da skill">
          {ordered.map((g) => {
            const active = g.generation === skill.active_generation;
            const k = activationKind(g.generation, skill.active_generation);
            return (
              <li key={g.id} class={`gen ${active ? 'gen-active' : ''}`} aria-current={active ? 'true' : undefined}>
                <div class="gen-head">
                  <strong>Geração {g.generation}</strong>
                  <span class={`badge gen-type gen-type-${g.evolution_type}`}>{evolutionLabel(g.evolution_type)}</span>
                  {active && <span class="badge badge-active">ativa</span>}
                </div>
                <p class="small muted gen-meta">
                  por {authorshipLabel(g.authorship)} ·{' '}
                  <time dateTime={new Date(g.created_at).toISOString()}>{formatDateTime(g.created_at)}</time>
                  {g.previous_generation > 0 && <> · depois da geração {g.previous_generation}</>}
                </p>
                {g.change_summary && <p class="gen-summary">{g.change_summary}</p>}
                {g.evidence.trim() && (
                  <details class="gen-evidence">
                    <summary class="small">Evidência</summary>
                    <p class="small">{g.evidence}</p>
                  </details>
                )}
                {k && (
                  <div class="version-actions">
                    <button type="button" class="btn btn-small" onClick={() => setTarget(g)}>
                      {k === 'revert' ? `Reverter para a geração ${g.generation}` : `Promover a geração ${g.generation}`}
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ol>
      )}
      {target && kind && (
        <ConfirmDialog
          title={kind === 'revert' ? 'Reverter skill' : 'Promover geração'}
          confirmLabel={kind === 'revert' ? `Reverter para a ${target.generation}` : `Promover a ${target.generation}`}
          busyLabel="Ativando…"
          onClose={() => setTarget(undefined)}
          onConfirm={async () => {
            const k = await (kind === 'revert' ? revertSkill : promoteSkill)(skill.id, target.generation);
            setTarget(undefined);
            onActivated(k);
            notify({ kind: 'ok', title: `Geração ${target.generation} ativa`, text: skill.name || skill.slug });
          }}
        >
          <p>
            Ativar a geração <strong>{target.generation}</strong> ({evolutionLabel(target.evolution_type)}) no lugar da geração{' '}
            {skill.active_generation}?
          </p>
          <ul class="confirm-list">
            <li>O texto da skill passa a ser o dessa geração; os agentes a recebem nas próximas sessões.</li>
            <li>Nenhuma geração é apagada: dá para voltar depois.</li>
          </ul>
        </ConfirmDialog>
      )}
    </section>
  );
}

// ---- Diff ----

function DiffPanel({ lineage }: { lineage: Lineage }) {
  const { skill, gens } = lineage;
  const initial = defaultDiffPair(gens, skill.active_generation);
  const [from, setFrom] = useState(initial?.from);
  const [to, setTo] = useState(initial?.to);
  // A reload may bring generations the choice does not know: fall back to the default.
  const nums = gens.map((g) => g.generation);
  const a = from !== undefined && nums.includes(from) ? from : initial?.from;
  const b = to !== undefined && nums.includes(to) ? to : initial?.to;
  if (!initial || a === undefined || b === undefined) return null;
  const snap = (n: number) => gens.find((g) => g.generation === n)?.snapshot ?? '';
  const ordered = newestFirst(gens);
  const option = (g: SkillGeneration) => (
    <option key={g.generation} value={g.generation}>
      {g.generation} · {evolutionLabel(g.evolution_type)}
      {g.generation === skill.active_generation ? ' (ativa)' : ''}
    </option>
  );
  return (
    <section class="panel" aria-labelledby="diff-title">
      <h2 id="diff-title">Comparar gerações</h2>
      <div class="filters diff-pick">
        <div class="field field-inline">
          <label for="diff-from">De</label>
          <select id="diff-from" value={a} onChange={(e) => setFrom(Number(e.currentTarget.value))}>
            {ordered.map(option)}
          </select>
        </div>
        <div class="field field-inline">
          <label for="diff-to">Para</label>
          <select id="diff-to" value={b} onChange={(e) => setTo(Number(e.currentTarget.value))}>
            {ordered.map(option)}
          </select>
        </div>
      </div>
      {a === b ? (
        <p class="muted">Escolha duas gerações diferentes.</p>
      ) : (
        <LineDiff before={snap(a)} after={snap(b)} label={`Diferenças da geração ${a} para a ${b}`} />
      )}
    </section>
  );
}

// ---- Branches ----

function Branches({ branches, error }: { branches: SkillGeneration[] | undefined; error: string | undefined }) {
  // The records name the skill only; its page needs the project and the name.
  const ids = useMemo(() => [...new Set((branches ?? []).map((b) => b.skill_id))], [branches]);
  const skills = useAsync(
    () => Promise.all(ids.map((id) => getSkill(id).catch(() => undefined))),
    [ids.join(',')],
  );
  const byId = new Map((skills.data ?? []).filter((k): k is Skill => !!k).map((k) => [k.id, k]));
  return (
    <section class="panel" aria-labelledby="branches-title">
      <h2 id="branches-title">Variantes em outras skills</h2>
      {error && <ErrorBox message={error} />}
      {branches && branches.length === 0 && (
        <p class="muted small">Nenhuma outra skill partiu desta ainda.</p>
      )}
      {branches && branches.length > 0 && (
        <ul class="rows branch-list" aria-label="Variantes">
          {branches.map((b) => {
            const k = byId.get(b.skill_id);
            const name = k ? k.name || k.slug : b.skill_id;
            return (
              <li key={b.id} class="branch">
                {k ? <Link href={`/projetos/${k.project_id}/skills/${k.id}`}>{name}</Link> : <span>{name}</span>}
                <span class="small muted">
                  {' '}
                  geração {b.generation} · {evolutionLabel(b.evolution_type)} · {formatRelative(b.created_at)}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

// ---- Export to a folder ----

function ExportButton({ skill }: { skill: Skill }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" class="btn" onClick={() => setOpen(true)}>
        Exportar para pasta…
      </button>
      {open && <ExportDialog skill={skill} onClose={() => setOpen(false)} />}
    </>
  );
}

function ExportDialog({ skill, onClose }: { skill: Skill; onClose: () => void }) {
  const [dir, setDir] = useState('');
  const [written, setWritten] = useState<string | undefined>();
  const { busy, error, setError, run } = useAction();
  const submit = async (e: Event) => {
    e.preventDefault();
    const d = dir.trim();
    if (!d.startsWith('/')) {
      setError('Escolha uma pasta ou digite um caminho absoluto (começando com /).');
      return;
    }
    setWritten(undefined);
    await run(async () => {
      const r = await exportSkillToDir(skill.id, d);
      setWritten(r.dir);
    });
  };
  return (
    <Dialog title="Exportar para pasta" onClose={onClose} wide>
      <form class="form" onSubmit={submit}>
        <p class="hint">
          O Kelvra escreve <code>{skill.slug}/SKILL.md</code> dentro da pasta escolhida, com um arquivo{' '}
          <code>quarden.meta.json</code> ao lado para reconhecê-la depois. A pasta precisa ficar dentro de uma pasta do
          projeto ou de <code>~/.kelvra/exports</code>, e nenhum arquivo existente é sobrescrito.
        </p>
        <DirPicker selected={dir ? [dir] : []} onChange={(ds) => setDir(ds[ds.length - 1] ?? '')} />
        <div class="field">
          <label for="export-dir">Pasta de destino</label>
          <input id="export-dir" value={dir} spellcheck={false} onInput={(e) => setDir(e.currentTarget.value)} placeholder="/caminho/absoluto" />
        </div>
        {error && <ErrorBox message={error} />}
        {written && (
          <p class="ok-box" role="status">
            SKILL.md escrito em <code>{written}</code>
          </p>
        )}
        <FormActions onCancel={onClose} disabled={busy}>
          {busy ? 'Exportando…' : 'Exportar'}
        </FormActions>
      </form>
    </Dialog>
  );
}
