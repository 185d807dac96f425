// Landing page: the first steps on a new install, what is running, recent
// projects, installed CLIs and counts.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { PageFrame } from '../components/PageFrame';
import { listActiveSessions, listAdapters, listProjects, listSessions, type Project, type Session } from '../api';
import { ContextBar } from '../components/ContextBar';
import { Link } from '../components/Link';
import { Empty, ErrorBox, Loading } from '../components/States';
import { EV } from '../eventCatalog';
import { useEvent, useLiveReload } from '../events';
import { adapterName, formatRelative } from '../lib/format';
import { applyContext, SESSION_LIST_EVENTS } from '../lib/sessionsLive';
import { sessionTitle } from '../lib/sessionView';
import { useAsync } from '../lib/useAsync';
import { usePendingCount } from '../lib/usePendingCount';
import type { PageProps } from './types';

// Projects ordered by their latest activity: an edit or a session start.
export function byRecentActivity(projects: Project[], sessions: Session[]): { project: Project; at: number }[] {
  const last = new Map<string, number>();
  for (const s of sessions) if (s.project_id) last.set(s.project_id, Math.max(last.get(s.project_id) ?? 0, s.started_at));
  return projects
    .map((p) => ({ project: p, at: Math.max(p.updated_at, last.get(p.id) ?? 0) }))
    .sort((a, b) => b.at - a.at);
}

// Whether the first steps are done: a project exists, a session was launched
// here (imported sessions do not count).
export function firstSteps(projects: Project[], sessions: Session[]) {
  return { project: projects.length > 0, session: sessions.some((s) => s.mode === 'wrapper') };
}

const DISMISSED_KEY = 'kelvra.primeirosPassos.dispensado';

// Browser storage may be unavailable (private windows, policies): then the
// checklist simply shows again.
function readFlag(key: string): boolean {
  try {
    return localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}
function writeFlag(key: string) {
  try {
    localStorage.setItem(key, '1');
  } catch {
    // Kept for this visit only.
  }
}

export function Overview({ page }: PageProps) {
  const projects = useAsync(async () => {
    const [ps, ss] = await Promise.all([listProjects(), listSessions()]);
    return { recent: byRecentActivity(ps, ss), steps: firstSteps(ps, ss) };
  }, []);
  const active = useAsync(listActiveSessions, []);
  const adapters = useAsync(listAdapters, []);
  const pending = usePendingCount();

  useLiveReload([...SESSION_LIST_EVENTS, EV.projectDeleted, EV.sessionDeleted], () => {
    active.reload();
    projects.reload();
  });
  useEvent([EV.sessionContext], (e) => active.data && active.setData(applyContext(active.data, e)));

  const recent = projects.data?.recent;
  const names = new Map((recent ?? []).map((x) => [x.project.id, x.project.name]));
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
      {projects.data && <FirstSteps {...projects.data.steps} />}

      <ul class="stats" aria-label="Resumo">
        <Stat label="Projetos" value={recent?.length} href="/projetos" />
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
                      {sessionTitle(s)}
                    </Link>
                    <span class="muted small">
                      {s.title.trim() ? `${adapterName(s.adapter)} · ` : ''}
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
          {recent && recent.length === 0 && (
            <Empty title="Nenhum projeto ainda">
              Um projeto reúne diretórios, memória e skills. <Link href="/projetos?novo=1">Crie o primeiro</Link>.
            </Empty>
          )}
          {recent && recent.length > 0 && (
            <ul class="rows">
              {recent.slice(0, 6).map(({ project: p, at }) => (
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

// The first steps, until they are done or dismissed: create a project, launch
// a session, and what the agent then does through Kelvra's MCP tools.
function FirstSteps({ project, session }: { project: boolean; session: boolean }) {
  const [dismissed, setDismissed] = useState(() => readFlag(DISMISSED_KEY));
  if (dismissed || (project && session)) return null;
  const dismiss = () => {
    writeFlag(DISMISSED_KEY);
    setDismissed(true);
  };
  return (
    <section class="panel first-steps" aria-labelledby="first-steps-title">
      <div class="panel-head">
        <h2 id="first-steps-title">Primeiros passos</h2>
        <button type="button" class="btn btn-small" onClick={dismiss}>
          Dispensar
        </button>
      </div>
      <ol class="steps">
        <Step done={project} label="Crie um projeto">
          {project ? (
            'Projeto criado.'
          ) : (
            <>
              Reúna os diretórios em que você trabalha. <Link href="/projetos?novo=1">Criar projeto</Link>
            </>
          )}
        </Step>
        <Step done={session} label="Inicie uma sessão">
          {session ? (
            'Sessão iniciada.'
          ) : (
            <>
              Abra uma CLI de agente no terminal do navegador, em um projeto ou livre.{' '}
              <Link href="/sessoes?nova=1">Nova sessão</Link>
            </>
          )}
        </Step>
        <li class="step step-info">
          <span class="step-mark" aria-hidden="true">
            i
          </span>
          <div>
            <strong>Durante a sessão, o agente usa as ferramentas MCP do Kelvra para:</strong>
            <ul class="step-lines">
              <li>ler a memória e as skills do projeto;</li>
              <li>relatar o que aprendeu, para virar memória e skills;</li>
              <li>pedir segredos, que você aprova aqui.</li>
            </ul>
          </div>
        </li>
      </ol>
    </section>
  );
}

function Step({ done, label, children }: { done: boolean; label: string; children: ComponentChildren }) {
  return (
    <li class={`step ${done ? 'step-done' : ''}`}>
      <span class="step-mark" aria-hidden="true">
        {done ? '✓' : ''}
      </span>
      <div>
        <strong>
          {label}
          <span class="sr-only">{done ? ' (feito)' : ' (a fazer)'}</span>
        </strong>
        <p class="small muted">{children}</p>
      </div>
    </li>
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
