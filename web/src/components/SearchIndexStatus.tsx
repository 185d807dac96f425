// How far the transcripts' full-text index is. It is built behind the import
// (a first start indexes the whole history), so the sessions are listed and
// readable before search finds them all: this says how much it covers, live.
import { useEffect, useState } from 'preact/hooks';
import { getSearchIndex } from '../api';
import { EV } from '../eventCatalog';
import { events, useEvent } from '../events';
import { indexStateOf, indexText, type SearchIndexState } from '../lib/search';

// `whole`: also say so once the index is complete (the learning page);
// otherwise nothing shows then (the search page).
export function SearchIndexStatus({ whole = false }: { whole?: boolean }) {
  const [st, setSt] = useState<SearchIndexState | undefined>();
  useEffect(() => {
    let live = true;
    const load = () =>
      getSearchIndex()
        .then((v) => live && setSt(v))
        .catch(() => {});
    load();
    const off = events.onReconnect(load);
    return () => {
      live = false;
      off();
    };
  }, []);
  useEvent([EV.searchIndex], (e) => {
    const next = indexStateOf(e.payload);
    if (next) setSt(next);
  });
  if (!st) return null;
  if (st.done) {
    if (!whole) return null;
    return (
      <p class="muted small" data-testid="search-index">
        Índice de busca completo: {st.indexed.toLocaleString('pt-BR')} eventos das transcrições.
      </p>
    );
  }
  return (
    <p class="learn-progress" role="status" aria-live="polite" data-testid="search-index">
      <span>
        <span class="spinner" aria-hidden="true" /> Construindo o {indexText(st)}; a busca já encontra o que foi
        indexado.
      </span>
      <progress max={100} value={st.percent} aria-label="Progresso do índice de busca" />
    </p>
  );
}
