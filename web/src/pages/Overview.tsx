// Landing page: what is running, recent projects, installed CLIs and counts.
import { PageFrame } from '../components/PageFrame';
import { listActiveSessions, listAdapters, listProjects, listSessions, listSuggestions, type Project, type Session } from '../api';
import { ContextBar } from '../components/ContextBar';
import { Link } from '../components/Link';
import { Empty, ErrorBox, Loading } from '../components/States';
import { EV } from '../eventCatalog';
import { useEvent, useLiveReload } from '../events';
import { adapterName, formatRelative } from '../lib/format';
import { applyContext, SESSION_LIST_EVENTS } from '../lib/sessionsLive';
import { useAsync } from '../lib/useAsync';
import type { PageProps } from './index';

// Projects ordered by their latest activity: an edit or a session start.
export function byRecentActivity(projects: Project[], sessions: Session[]): { project: Project; at: number }[] {
  const last = new Map<string, number>();
  for (const s of sessions) if (s.project_id) last.set(s.project_id, Math.max(last.get(s.project_id) ?? 0, s.started_at));
  return projects
    .map((p) => ({ project: p, at: Math.max(p.updated_at, last.get(p.id) ?? 0) }))
    .sort((a, b) => b.at - a.at);
}

export function Overview({ page }: PageProps) {
  const projects = useAsync(async () => {
    const [ps, ss] = await Promise.all([listProjects(), listSessions()]);
    return byRecentActivity(ps, ss);
  }, []);
  const active = useAsync(listActiveSessions, []);
  const adapters = useAsync(listAdapters, []);
  // Suggestions arrive with a later page; until their endpoint exists the count shows a dash.
  const pending = useAsync(() => listSuggestions('pending').then((l) => l.length).catch(() => undefined), []);

  useLiveReload([...SESSION_LIST_EVENTS], () => {
    active.reload();
    projects.reload();
  });
  useLiveReload([EV.suggestionCreated, EV.suggestionResolved], pending.reload);
  useEvent([EV.sessionContext], (e) => active.data && active.setData(applyContext(active.data, e)));

  const names = new Map((projects.data ?? []).map((x) => [x.project.id, x.project.name]));
  const installed = adapters.data?.filter((a) => a.installed.present).length;

  return (
    <PageFrame
      page={page}
      actions={
        <>
          <Link class="btn" href="/sessoes?nova=1">
            Nova sessão livre
          </Link>
          <Link class="btn btn-primary" href="/projetos?novo=1">
            Novo projeto
          </Link>
        </>
      }
    >

      <ul class="stats" aria-label="Resumo">
        <Stat label="Projetos" value={projects.data?.length} href="/projetos" />
        <Stat label="Sessões em execução" value={active.data?.length} href="/sessoes" />
        <Stat label="Sugestões pendentes" value={pending.loading ? undefined : pending.data ?? '—'} href="/sugestoes" />
        <Stat
          label="CLIs instaladas"
          value={installed === undefined ? undefined : `${installed} de ${adapters.data!.length}`}
          href="/configuracoes"
        />
      </ul>

      <div class="grid-2">
        <section class="panel" aria-labelledby="running-title">
          <h2 id="running-title">Sessões em execução</h2>
          {active.loading && <Loading />}
          {active.error && <ErrorBox message={active.error} onRetry={active.reload} />}
          {active.data && active.data.length === 0 && (
            <Empty title="Nenhuma sessão rodando agora">
              Abra um projeto e use “Nova sessão”, ou inicie uma <Link href="/sessoes?nova=1">sessão livre</Link>.
            </Empty>
          )}
          {active.data && active.data.length > 0 && (
            <ul class="rows">
              {active.data.map((s) => (
                <li class="row" key={s.id}>
                  <div class="row-main">
                    <Link href={`/sessoes/${s.id}`} class="row-title">
                      {adapterName(s.adapter)}
                    </Link>
                    <span class="muted small">
                      {s.project_id ? names.get(s.project_id) ?? 'Projeto' : 'Sessão livre'} · iniciada{' '}
                      {formatRelative(s.started_at)}
                    </span>
                  </div>
                  <ContextBar used={s.context_used} limit={s.context_limit} compact />
                </li>
              ))}
            </ul>
          )}
        </section>

        <section class="panel" aria-labelledby="recent-title">
          <h2 id="recent-title">Projetos recentes</h2>
          {projects.loading && <Loading />}
          {projects.error && <ErrorBox message={projects.error} onRetry={projects.reload} />}
          {projects.data && projects.data.length === 0 && (
            <Empty title="Nenhum projeto ainda">
              Um projeto reúne diretórios, memória e skills. <Link href="/projetos?novo=1">Crie o primeiro</Link>.
            </Empty>
          )}
          {projects.data && projects.data.length > 0 && (
            <ul class="rows">
              {projects.data.slice(0, 6).map(({ project: p, at }) => (
                <li class="row" key={p.id}>
                  <div class="row-main">
                    <Link href={`/projetos/${p.id}`} class="row-title">
                      {p.name}
                    </Link>
                    <span class="muted small clamp-1">{p.description || `${p.dirs.length} diretório(s)`}</span>
                  </div>
                  <span class="muted small nowrap">{formatRelative(at)}</span>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>

      <section class="panel" aria-labelledby="adapters-title">
        <h2 id="adapters-title">CLIs de agentes nesta máquina</h2>
        {adapters.loading && <Loading label="Procurando CLIs…" />}
        {adapters.error && <ErrorBox message={adapters.error} onRetry={adapters.reload} />}
        {adapters.data && (
          <ul class="adapter-grid">
            {adapters.data.map((a) => (
              <li key={a.id} class={`adapter-card ${a.installed.present ? '' : 'adapter-missing'}`}>
                <strong>{adapterName(a.id)}</strong>
                {a.installed.present ? (
                  <span class="small">
                    <span class="dot dot-ok" aria-hidden="true" /> Instalada{a.installed.version ? ` · v${a.installed.version}` : ''}
                  </span>
                ) : (
                  <span class="small muted">
                    <span class="dot" aria-hidden="true" /> Não encontrada
                  </span>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
    </PageFrame>
  );
}

function Stat({ label, value, href }: { label: string; value: number | string | undefined; href: string }) {
  return (
    <li class="stat">
      <Link href={href}>
        <span class="stat-value">{value === undefined ? '…' : value}</span>
        <span class="stat-label">{label}</span>
      </Link>
    </li>
  );
}
