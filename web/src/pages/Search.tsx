// Search over everything the agents did: transcripts of every session, session
// titles, project memory and skills. The text and filters live in the address;
// hits come grouped by session, memory or skill, each leading to its place;
// a search that is showing runs again when an import brings new sessions.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { listAdapters, listProjects } from '../api';
import { Link } from '../components/Link';
import { SearchIndexStatus } from '../components/SearchIndexStatus';
import { PageFrame } from '../components/PageFrame';
import { Empty, ErrorBox, Loading } from '../components/States';
import { debounce } from '../lib/debounce';
import { ADAPTER_NAMES, adapterName, formatDateTime } from '../lib/format';
import { listRange } from '../lib/listParams';
import {
  formatDay,
  groupHits,
  groupHref,
  groupTitle,
  hasQuery,
  hitHref,
  KIND_LABELS,
  KIND_OPTIONS,
  narrowed,
  periodReversed,
  readSearchFilters,
  resultCount,
  runSearch,
  safeSnippet,
  SEARCH_EVENTS,
  SEARCH_PAGE_SIZE,
  withSearchFilters,
  type HitGroup,
  type SearchFilters,
  type SearchHit,
} from '../lib/search';
import { useAsync } from '../lib/useAsync';
import { useDebouncedReload } from '../lib/useDebouncedReload';
import { useListParams } from '../lib/useListParams';
// The pager's look is the history's.
import '../history.css';
import '../search.css';
import type { PageProps } from './types';
import { ProjectOptions } from '../components/ProjectOptions';

const KEYS = ['q', 'kind', 'adapter', 'project_id', 'de', 'ate', 'offset'] as const;
// How long typing pauses before the search runs.
const TYPING_MS = 350;
const CLEARED = { kind: '', adapter: '', project_id: '', de: '', ate: '' };

export function Search({ page }: PageProps) {
  const [filters, setFilters, key] = useListParams<SearchFilters>(KEYS, readSearchFilters, withSearchFilters);
  // A backwards period can hold nothing: it is pointed out instead of asked for.
  const searchable = (f: SearchFilters) => hasQuery(f) && !periodReversed(f);
  const result = useAsync(() => (searchable(filters) ? runSearch(filters) : Promise.resolve(undefined)), [key]);
  const adapters = useAsync(listAdapters, []);
  const projects = useAsync(listProjects, []);
  useDebouncedReload(SEARCH_EVENTS, () => {
    if (searchable(readSearchFilters(location.search))) result.reload();
  });

  const names = useMemo(() => new Map((projects.data ?? []).map((p) => [p.id, p.name])), [projects.data]);
  const adapterIds = adapters.data?.map((a) => a.id) ?? Object.keys(ADAPTER_NAMES);
  const data = result.data;
  const groups = useMemo(() => groupHits(data?.hits ?? []), [data]);
  const goTo = (offset: number) => {
    setFilters({ offset: Math.max(0, offset) });
    window.scrollTo(0, 0);
  };

  return (
    <PageFrame page={page}>
      <div class="search-controls">
        <QueryField value={filters.q} onCommit={(q, replace) => setFilters({ q }, replace)} />
        <div class="filters search-filters">
          <div class="field">
            <label for="s-cli">CLI</label>
            <select id="s-cli" value={filters.adapter} onChange={(e) => setFilters({ adapter: e.currentTarget.value })}>
              <option value="">Todas as CLIs</option>
              {adapterIds.map((id) => (
                <option key={id} value={id}>
                  {adapterName(id)}
                </option>
              ))}
              {filters.adapter && !adapterIds.includes(filters.adapter) && <option value={filters.adapter}>{filters.adapter}</option>}
            </select>
          </div>
          <div class="field">
            <label for="s-project">Projeto</label>
            <select id="s-project" value={filters.project_id} onChange={(e) => setFilters({ project_id: e.currentTarget.value })}>
              <option value="">Todos os projetos</option>
              <ProjectOptions projects={projects.data} />
              {filters.project_id && !names.has(filters.project_id) && (
                <option value={filters.project_id}>Projeto {filters.project_id.slice(0, 8)}</option>
              )}
            </select>
          </div>
          <div class="field search-kind">
            <label for="s-kind">Tipo</label>
            <select id="s-kind" value={filters.kind} onChange={(e) => setFilters({ kind: e.currentTarget.value })}>
              {KIND_OPTIONS.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
          </div>
          <div class="field">
            <label for="s-from">De</label>
            <input id="s-from" type="date" value={filters.de} max={filters.ate || undefined} onChange={(e) => setFilters({ de: e.currentTarget.value })} />
          </div>
          <div class="field">
            <label for="s-to">Até</label>
            <input id="s-to" type="date" value={filters.ate} min={filters.de || undefined} onChange={(e) => setFilters({ ate: e.currentTarget.value })} />
          </div>
          {narrowed(filters) && (
            <button type="button" class="btn btn-small search-clear" onClick={() => setFilters(CLEARED)}>
              Limpar filtros
            </button>
          )}
        </div>
        {periodReversed(filters) && (
          <p class="hint hint-note" role="status">
            A data final vem antes da inicial: nenhum resultado cabe nesse período.
          </p>
        )}
      </div>

      <section class="search-results" aria-labelledby="search-results-title">
        <h2 id="search-results-title" class="sr-only">
          Resultados
        </h2>
        <SearchIndexStatus />
        <p class="search-count" aria-live="polite" data-testid="search-count">
          {data && resultCount(data.total, data.more)}
          {data && data.hits.length > 0 && <span class="muted"> · {listRange(filters.offset, data.hits.length, data.total)}</span>}
        </p>
        {!hasQuery(filters) && (
          <Empty title="Digite o que procurar">
            A busca cobre as transcrições de todas as sessões importadas das CLIs, os títulos das sessões, a memória dos
            projetos e as skills.
          </Empty>
        )}
        {result.loading && <Loading label="Buscando…" />}
        {result.error && <ErrorBox message={result.error} onRetry={result.reload} />}
        {data && data.total === 0 && (
          <Empty
            title={`Nenhum resultado para “${filters.q.trim()}”`}
            actions={
              narrowed(filters) && (
                <button class="btn btn-small" onClick={() => setFilters(CLEARED)}>
                  Buscar sem filtros
                </button>
              )
            }
          >
            Confira a grafia, use menos palavras ou tire as aspas de uma frase.
          </Empty>
        )}
        {data && data.total > 0 && data.hits.length === 0 && (
          <Empty
            title="Esta página está vazia"
            actions={
              <button class="btn btn-small" onClick={() => goTo(0)}>
                Ir para o início
              </button>
            }
          />
        )}
        {groups.length > 0 && (
          <ol class="search-groups">
            {groups.map((g) => (
              <Group key={g.key} group={g} projectName={(id) => names.get(id)} />
            ))}
          </ol>
        )}
        {data && data.total > SEARCH_PAGE_SIZE && (
          <nav class="pager" aria-label="Páginas da busca">
            <button type="button" class="btn btn-small" disabled={filters.offset <= 0} onClick={() => goTo(filters.offset - SEARCH_PAGE_SIZE)}>
              ← Anterior
            </button>
            <span class="small">{listRange(filters.offset, data.hits.length, data.total)}</span>
            <button
              type="button"
              class="btn btn-small"
              disabled={filters.offset + SEARCH_PAGE_SIZE >= data.total}
              onClick={() => goTo(filters.offset + SEARCH_PAGE_SIZE)}
            >
              Próxima →
            </button>
          </nav>
        )}
      </section>
    </PageFrame>
  );
}

// The text field: searches once typing pauses, or at once on Enter. The
// first search after the field gets focus adds a history entry; the ones
// that follow while typing replace it.
function QueryField({ value, onCommit }: { value: string; onCommit: (q: string, replace: boolean) => void }) {
  const [text, setText] = useState(value);
  const latest = useRef({ text, onCommit });
  latest.current = { text, onCommit };
  // The text last sent to the address, to tell its own echo from Back/Forward.
  const sent = useRef(value);
  const searchedSinceFocus = useRef(false);

  const commit = useMemo(
    () =>
      debounce(() => {
        const q = latest.current.text;
        if (q === sent.current) return;
        sent.current = q;
        latest.current.onCommit(q, searchedSinceFocus.current);
        searchedSinceFocus.current = true;
      }, TYPING_MS),
    [],
  );
  useEffect(() => () => commit.cancel(), [commit]);
  // Back, Forward or a search from the header changed the text in the address.
  useEffect(() => {
    if (value === sent.current) return;
    commit.cancel();
    sent.current = value;
    setText(value);
  }, [value]);

  return (
    <form
      class="search-q"
      role="search"
      aria-label="Buscar em tudo"
      onSubmit={(e) => {
        e.preventDefault();
        commit.cancel();
        if (text === sent.current) return;
        sent.current = text;
        onCommit(text, searchedSinceFocus.current);
        searchedSinceFocus.current = true;
      }}
    >
      <label for="s-q">Buscar</label>
      <input
        id="s-q"
        type="search"
        data-filter-input
        autocomplete="off"
        enterKeyHint="search"
        placeholder="Palavras, “frase exata” ou -palavra"
        aria-describedby="s-syntax"
        value={text}
        onFocus={() => (searchedSinceFocus.current = false)}
        onInput={(e) => {
          setText(e.currentTarget.value);
          latest.current.text = e.currentTarget.value;
          commit();
        }}
      />
      <p id="s-syntax" class="hint">
        Palavras soltas acham os textos que têm todas elas; <code>"frase exata"</code> entre aspas acha a frase inteira;{' '}
        <code>-palavra</code> deixa de fora o que tem essa palavra; <code>pala*</code> acha as palavras que começam assim.
      </p>
    </form>
  );
}

function Group({ group, projectName }: { group: HitGroup; projectName: (id: string) => string | undefined }) {
  const first = group.hits[0];
  const href = groupHref(first);
  const title = groupTitle(first);
  const earliest = Math.min(...group.hits.map((h) => h.ts).filter(Boolean));
  const project = first.project_id ? (projectName(first.project_id) ?? 'Projeto') : 'Sem projeto';
  return (
    <li class={`search-group search-group-${group.kind}`} data-group={group.kind}>
      <div class="search-group-head">
        <h3 class="search-group-title">{href ? <Link href={href}>{title}</Link> : title}</h3>
        <p class="search-group-facts small muted">
          <span class="badge badge-quiet">{KIND_LABELS[group.kind]}</span>
          {group.kind === 'transcript' && <span>{adapterName(first.adapter)}</span>}
          <span>{project}</span>
          {Number.isFinite(earliest) && group.kind === 'transcript' && <span>{formatDay(earliest)}</span>}
        </p>
      </div>
      <ol class="search-hits">
        {group.hits.map((h, i) => (
          <li key={`${h.seq}:${i}`}>
            <Hit hit={h} />
          </li>
        ))}
      </ol>
    </li>
  );
}

function hitLabel(h: SearchHit): string {
  if (h.kind !== 'transcript') return KIND_LABELS[h.kind];
  return h.seq > 0 ? `Evento #${h.seq}` : 'Título da sessão';
}

function Hit({ hit }: { hit: SearchHit }) {
  const href = hitHref(hit);
  const body = (
    <>
      <span class="search-hit-meta small muted">
        <span>{hitLabel(hit)}</span>
        {hit.ts > 0 && <time dateTime={new Date(hit.ts).toISOString()}>{formatDateTime(hit.ts)}</time>}
      </span>
      <span class="search-snippet" dangerouslySetInnerHTML={{ __html: safeSnippet(hit.snippet) }} />
    </>
  );
  return href ? (
    <Link href={href} class="search-hit" data-hit={hit.kind}>
      {body}
    </Link>
  ) : (
    <div class="search-hit" data-hit={hit.kind}>
      {body}
    </div>
  );
}
