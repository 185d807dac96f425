// The review queue: everything the system learns waits here as a suggestion.
// Filters by status, project and type live in the address; the list follows
// the event stream (new ones arrive, resolved ones leave, also from other
// tabs); one suggestion is accepted after a preview of what changes, several
// at once with progress; j/k/a/r/d work on the selected one. ?id= narrows
// the page to one suggestion, whatever its status.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  deferSuggestion,
  listProjects,
  listSuggestions,
  rejectSuggestion,
  retypeSuggestion,
  acceptSuggestion,
  type Suggestion,
} from '../api';
import { AcceptDialog } from '../components/AcceptDialog';
import { OneSuggestion } from '../components/OneSuggestion';
import { PageFrame } from '../components/PageFrame';
import { Empty, ErrorBox, Loading } from '../components/States';
import { SuggestionCard, type CardAction } from '../components/SuggestionCard';
import { EV } from '../eventCatalog';
import { events, useEvent } from '../events';
import { notify } from '../lib/notices';
import { installPageKeys } from '../lib/shortcuts';
import {
  ALL_STATUSES,
  apiStatus,
  applyLive,
  DEFAULT_STATUS,
  isOpen,
  isSuggestionRecord,
  keepCursor,
  moveCursor,
  readSuggestionFilters,
  runBulk,
  STATUS_FILTERS,
  STATUS_LABELS,
  TYPE_LABELS,
  withSuggestionFilters,
  type BulkFailure,
  type SuggestionFilters,
} from '../lib/suggestions';
import { useAsync } from '../lib/useAsync';
import { navigate, useSearchParam } from '../router';
import '../suggestions.css';
import type { PageProps } from './types';
import { ProjectOptions } from '../components/ProjectOptions';

const PAGE = 50;

const STATUS_FILTER_NAMES: Record<string, string> = {
  ...STATUS_LABELS,
  pending: 'Pendentes',
  deferred: 'Adiadas',
  accepted: 'Aceitas',
  auto_applied: 'Aplicadas automaticamente',
  reverted: 'Desfeitas',
  rejected: 'Rejeitadas',
  [ALL_STATUSES]: 'Todas',
};

const BULK_NAMES: Record<CardAction, { verb: string; done: string }> = {
  accept: { verb: 'Aceitando', done: 'aceitas' },
  reject: { verb: 'Rejeitando', done: 'rejeitadas' },
  defer: { verb: 'Adiando', done: 'adiadas' },
};

const ACTIONS: Record<Exclude<CardAction, 'accept'>, (id: string) => Promise<Suggestion>> = {
  reject: rejectSuggestion,
  defer: deferSuggestion,
};

interface Bulk {
  action: CardAction;
  // Titles of the chosen ones, for the report after they left the list.
  titles: Map<string, string>;
  total: number;
  done: number;
  failed: BulkFailure[];
  running: boolean;
}

function useUrlFilters() {
  const search = [useSearchParam('status'), useSearchParam('projeto'), useSearchParam('tipo')].join('\n');
  const filters = useMemo(() => readSuggestionFilters(location.search), [search]);
  const set = (changes: Partial<SuggestionFilters>) => navigate(location.pathname + withSuggestionFilters(location.search, changes));
  return [filters, set, search] as const;
}

// With ?id= in the address, only that suggestion is shown.
export function Suggestions(props: PageProps) {
  const id = useSearchParam('id');
  return id ? <OneSuggestion id={id} page={props.page} /> : <SuggestionQueue {...props} />;
}

function SuggestionQueue({ page }: PageProps) {
  const [filters, setFilters, filterKey] = useUrlFilters();
  const loaded = useRef({ key: '', count: 0 });
  // The first page, or as many as were already loaded when reloading live.
  const list = useAsync(async () => {
    const limit = Math.max(PAGE, loaded.current.key === filterKey ? loaded.current.count : 0);
    const items = await listSuggestions({ status: apiStatus(filters), project_id: filters.project, type: filters.type, limit });
    return { items, more: items.length === limit };
  }, [filterKey]);
  const projects = useAsync(listProjects, []);
  const items = list.data?.items ?? [];
  loaded.current = { key: filterKey, count: items.length };
  // The latest list, for changes that arrive before the next render.
  const latest = useRef(list.data);
  latest.current = list.data;
  const update = (fn: (d: { items: Suggestion[]; more: boolean }) => { items: Suggestion[]; more: boolean }) => {
    // A change that arrives while the list is still loading may be missing
    // from the answer on its way: load again instead of dropping it.
    if (!latest.current) return list.reload();
    latest.current = fn(latest.current);
    list.setData(latest.current);
  };

  const [cursor, setCursor] = useState<string | undefined>();
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [accepting, setAccepting] = useState<Suggestion | undefined>();
  const [busyIds, setBusyIds] = useState<Set<string>>(new Set());
  const [bulk, setBulk] = useState<Bulk | undefined>();
  const [moreBusy, setMoreBusy] = useState(false);
  const [moreError, setMoreError] = useState<string | undefined>();

  // Puts a record that changed (here, in another tab or by an agent) in its
  // place, or takes it out of this view.
  const apply = (rec: Suggestion) => update((d) => ({ ...d, items: applyLive(d.items, rec, filters, !d.more) }));
  const applyRef = useRef(apply);
  applyRef.current = apply;

  useEvent([EV.suggestionCreated, EV.suggestionResolved], (e) => {
    if (isSuggestionRecord(e.payload)) applyRef.current(e.payload);
    else list.reload();
  });
  useEffect(() => events.onReconnect(() => list.reload()), []);

  // The selection follows the list: a suggestion that leaves hands it to the next.
  const ids = items.map((s) => s.id);
  const prevIds = useRef<string[]>([]);
  useEffect(() => {
    const next = keepCursor(prevIds.current, ids, cursor);
    prevIds.current = ids;
    if (next !== cursor) setCursor(next);
    setChecked((c) => {
      const kept = new Set([...c].filter((id) => ids.includes(id)));
      return kept.size === c.size ? c : kept;
    });
  }, [ids.join(',')]);
  useEffect(() => {
    setCursor(undefined);
    setChecked(new Set());
    setBulk(undefined);
  }, [filterKey]);

  const names = useMemo(() => new Map((projects.data ?? []).map((p) => [p.id, p.name])), [projects.data]);
  // A suggestion may name a project created after the list of projects was
  // read: read it again, once per such project.
  const askedFor = useRef(new Set<string>());
  useEffect(() => {
    if (!projects.data) return;
    const unknown = items.filter((s) => s.project_id && !names.has(s.project_id) && !askedFor.current.has(s.project_id));
    if (unknown.length === 0) return;
    unknown.forEach((s) => askedFor.current.add(s.project_id));
    projects.reload();
  }, [items, names]);

  const setBusy = (id: string, on: boolean) =>
    setBusyIds((b) => {
      const n = new Set(b);
      if (on) n.add(id);
      else n.delete(id);
      return n;
    });

  const act = async (s: Suggestion, action: CardAction) => {
    setCursor(s.id);
    if (action === 'accept') {
      // Projects created meanwhile are offered too.
      projects.reload();
      setAccepting(s);
      return;
    }
    setBusy(s.id, true);
    try {
      applyRef.current(await ACTIONS[action](s.id));
    } catch (e) {
      notify({ kind: 'error', title: action === 'reject' ? 'Não foi possível rejeitar' : 'Não foi possível adiar', text: (e as Error).message });
    } finally {
      setBusy(s.id, false);
    }
  };

  const retype = async (s: Suggestion, type: string) => {
    setBusy(s.id, true);
    try {
      applyRef.current(await retypeSuggestion(s.id, type));
    } catch (e) {
      notify({ kind: 'error', title: 'Não foi possível mudar o tipo', text: (e as Error).message });
    } finally {
      setBusy(s.id, false);
    }
  };

  const runBulkAction = async (action: CardAction) => {
    const picked = items.filter((s) => checked.has(s.id));
    if (picked.length === 0) return;
    const chosen = picked.map((s) => s.id);
    const titles = new Map(picked.map((s) => [s.id, s.title]));
    const call = action === 'accept' ? (id: string) => acceptSuggestion(id) : ACTIONS[action];
    const base = { action, titles, total: chosen.length };
    setBulk({ ...base, done: 0, failed: [], running: true });
    const failed = await runBulk(
      chosen,
      async (id) => applyRef.current(await call(id)),
      (done, failed) => setBulk({ ...base, done, failed, running: true }),
    );
    setBulk({ ...base, done: chosen.length, failed, running: false });
    // The ones that failed stay selected, for another try.
    setChecked(new Set(failed.map((f) => f.id)));
  };

  const loadMore = async () => {
    const last = items[items.length - 1];
    if (!last) return;
    setMoreBusy(true);
    setMoreError(undefined);
    try {
      const next = await listSuggestions({
        status: apiStatus(filters),
        project_id: filters.project,
        type: filters.type,
        limit: PAGE,
        before: last.created_at,
        before_id: last.id,
      });
      update((d) => {
        const have = new Set(d.items.map((s) => s.id));
        return { items: [...d.items, ...next.filter((s) => !have.has(s.id))], more: next.length === PAGE };
      });
    } catch (e) {
      setMoreError((e as Error).message);
    } finally {
      setMoreBusy(false);
    }
  };

  // Keyboard: j/k move the selection, a/r/d act on it.
  const keyState = useRef({ items, cursor, act });
  keyState.current = { items, cursor, act };
  const focusCard = (id: string | undefined) => {
    if (!id) return;
    requestAnimationFrame(() => {
      const el = document.querySelector<HTMLElement>(`[data-suggestion="${id}"]`);
      el?.focus({ preventScroll: true });
      el?.scrollIntoView({ block: 'nearest' });
    });
  };
  useEffect(() => {
    const move = (delta: number) => {
      const { items, cursor } = keyState.current;
      const next = moveCursor(
        items.map((s) => s.id),
        cursor,
        delta,
      );
      if (!next) return false;
      setCursor(next);
      focusCard(next);
      return true;
    };
    const onCurrent = (action: CardAction) => () => {
      const { items, cursor, act } = keyState.current;
      const s = items.find((x) => x.id === cursor);
      if (!s || !isOpen(s) || (action === 'defer' && s.status !== 'pending')) return false;
      void act(s, action);
      return true;
    };
    return installPageKeys(window, {
      j: () => move(1),
      k: () => move(-1),
      a: onCurrent('accept'),
      r: onCurrent('reject'),
      d: onCurrent('defer'),
    });
  }, []);
  // After a reject or defer by keyboard, focus goes to the next one.
  useEffect(() => {
    if (cursor && document.activeElement === document.body) focusCard(cursor);
  }, [cursor]);

  const visibleChecked = items.filter((s) => checked.has(s.id)).length;
  const allChecked = items.length > 0 && visibleChecked === items.length;
  const filtered = filters.status !== DEFAULT_STATUS || Boolean(filters.project || filters.type);

  return (
    <PageFrame page={page}>
      <div class="filters sug-filters">
        <div class="field field-inline">
          <label for="sf-status">Status</label>
          <select id="sf-status" value={filters.status} onChange={(e) => setFilters({ status: e.currentTarget.value })}>
            {STATUS_FILTERS.map((st) => (
              <option key={st} value={st}>
                {STATUS_FILTER_NAMES[st]}
              </option>
            ))}
          </select>
        </div>
        <div class="field field-inline">
          <label for="sf-project">Projeto</label>
          <select id="sf-project" value={filters.project} onChange={(e) => setFilters({ project: e.currentTarget.value })}>
            <option value="">Todos</option>
            <ProjectOptions projects={projects.data} />
            {filters.project && !names.has(filters.project) && <option value={filters.project}>Projeto {filters.project.slice(0, 8)}</option>}
          </select>
        </div>
        <div class="field field-inline">
          <label for="sf-type">Tipo</label>
          <select id="sf-type" value={filters.type} onChange={(e) => setFilters({ type: e.currentTarget.value })}>
            <option value="">Todos</option>
            {Object.entries(TYPE_LABELS).map(([k, v]) => (
              <option key={k} value={k}>
                {v}
              </option>
            ))}
            {filters.type && !(filters.type in TYPE_LABELS) && <option value={filters.type}>{filters.type}</option>}
          </select>
        </div>
        {list.data && (
          <span class="muted small filters-count" aria-live="polite">
            {items.length === 1 ? '1 sugestão' : `${items.length} sugestões`}
            {list.data.more ? ' (há mais)' : ''}
          </span>
        )}
      </div>

      {items.length > 0 && (
        <div class={`bulk-bar ${visibleChecked || bulk ? 'bulk-active' : ''}`} role="region" aria-label="Ações em lote">
          <label class="bulk-all">
            <input
              type="checkbox"
              checked={allChecked}
              ref={(el) => {
                if (el) el.indeterminate = visibleChecked > 0 && !allChecked;
              }}
              onChange={(e) => setChecked(e.currentTarget.checked ? new Set(ids) : new Set())}
            />
            Selecionar todas visíveis
          </label>
          {visibleChecked > 0 && (
            <>
              <span class="small">{visibleChecked === 1 ? '1 selecionada' : `${visibleChecked} selecionadas`}</span>
              <div class="bulk-actions">
                <button type="button" class="btn btn-small btn-primary" disabled={bulk?.running} onClick={() => runBulkAction('accept')}>
                  Aceitar selecionadas
                </button>
                <button type="button" class="btn btn-small" disabled={bulk?.running} onClick={() => runBulkAction('reject')}>
                  Rejeitar selecionadas
                </button>
                <button type="button" class="btn btn-small" disabled={bulk?.running} onClick={() => runBulkAction('defer')}>
                  Adiar selecionadas
                </button>
              </div>
            </>
          )}
        </div>
      )}
      {bulk && <BulkReport bulk={bulk} onClose={() => setBulk(undefined)} />}

      {list.loading && <Loading label="Carregando sugestões…" />}
      {list.error && <ErrorBox message={`Não foi possível carregar as sugestões: ${list.error}`} onRetry={list.reload} />}
      {list.data && items.length === 0 &&
        (filtered ? (
          <Empty
            title="Nenhuma sugestão com esses filtros"
            actions={
              <button class="btn btn-small" onClick={() => setFilters({ status: '', project: '', type: '' })}>
                Ver as pendentes
              </button>
            }
          />
        ) : (
          <Empty title="Nenhuma sugestão pendente">
            Elas vêm dos agentes, que relatam pelas ferramentas MCP do Kelvra o que aprenderam durante uma sessão, e da análise
            das sessões importadas das CLIs. Cada uma espera aqui até você aceitar, rejeitar ou adiar.
          </Empty>
        ))}
      {items.length > 0 && (
        <ol class="sug-list" aria-label="Sugestões">
          {items.map((s) => (
            <li key={s.id}>
              <SuggestionCard
                suggestion={s}
                projectName={names.get(s.project_id)}
                current={cursor === s.id}
                checked={checked.has(s.id)}
                busy={busyIds.has(s.id) || Boolean(bulk?.running && checked.has(s.id))}
                onCheck={(on) =>
                  setChecked((c) => {
                    const n = new Set(c);
                    if (on) n.add(s.id);
                    else n.delete(s.id);
                    return n;
                  })
                }
                onSelect={() => setCursor(s.id)}
                onAction={(a) => act(s, a)}
                onRetype={(t) => retype(s, t)}
              />
            </li>
          ))}
        </ol>
      )}
      {list.data?.more && (
        <div class="sug-more">
          {moreError && <ErrorBox message={moreError} />}
          <button type="button" class="btn" disabled={moreBusy} onClick={loadMore}>
            {moreBusy ? 'Carregando…' : 'Carregar mais'}
          </button>
        </div>
      )}
      {items.length > 0 && (
        <p class="hint sug-keys">
          Teclado: <kbd>j</kbd>/<kbd>k</kbd> selecionam, <kbd>a</kbd> aceita, <kbd>r</kbd> rejeita, <kbd>d</kbd> adia; <kbd>?</kbd> lista
          todos os atalhos.
        </p>
      )}

      {accepting && (
        <AcceptDialog
          suggestion={accepting}
          projects={projects.data ?? []}
          onClose={() => {
            const id = accepting.id;
            setAccepting(undefined);
            focusCard(id);
          }}
          onAccepted={(rec) => {
            setAccepting(undefined);
            applyRef.current(rec);
            notify({ kind: 'ok', title: 'Sugestão aceita', text: rec.title });
          }}
        />
      )}
    </PageFrame>
  );
}

function BulkReport({ bulk, onClose }: { bulk: Bulk; onClose: () => void }) {
  const names = BULK_NAMES[bulk.action];
  const titles = bulk.titles;
  const ok = bulk.done - bulk.failed.length;
  return (
    <section class={`panel bulk-report ${bulk.failed.length ? 'bulk-failed' : ''}`} aria-label="Progresso da ação em lote">
      <div class="bulk-progress" role="status" aria-live="polite">
        {bulk.running ? (
          <span>
            {names.verb}… {bulk.done} de {bulk.total}
          </span>
        ) : (
          <span>
            {ok} de {bulk.total} {names.done}
            {bulk.failed.length ? `; ${bulk.failed.length} com erro` : ''}.
          </span>
        )}
        <progress max={bulk.total} value={bulk.done} aria-label="Progresso" />
        {!bulk.running && (
          <button type="button" class="btn btn-small" onClick={onClose}>
            Fechar
          </button>
        )}
      </div>
      {bulk.failed.length > 0 && (
        <div role="alert">
          <p class="small">Estas não foram {names.done}:</p>
          <ul class="bulk-failures">
            {bulk.failed.map((f) => (
              <li key={f.id}>
                <strong>{titles.get(f.id) ?? f.id.slice(0, 8)}</strong>: <span class="error-text-inline">{f.message}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
