// The suggestions and pipeline proposals an answer put in the review queue,
// each a link to it there with its type, title and where it stands now.
import { getSuggestion, type Suggestion } from '../../api';
import { Link } from '../../components/Link';
import { useLiveReload } from '../../events';
import { EV } from '../../eventCatalog';
import { shortId } from '../../lib/format';
import { suggestionHref } from '../../lib/suggestionLink';
import { statusLabel, typeLabel } from '../../lib/suggestions';
import { useAsync } from '../../lib/useAsync';

const RESOLVED = [EV.suggestionResolved] as const;

export function CreatedSuggestions({ ids }: { ids: string[] }) {
  const found = useAsync(
    () => Promise.all(ids.map((id) => getSuggestion(id).then((s): Suggestion | undefined => s, () => undefined))),
    [ids.join(',')],
  );
  useLiveReload(RESOLVED, found.reload, (e) => ids.includes((e.payload as { id?: string }).id ?? ''));
  const byId = new Map((found.data ?? []).filter((s): s is Suggestion => !!s).map((s) => [s.id, s]));
  return (
    <section class="chat-created" aria-label="Propostas criadas por esta resposta">
      <h3 class="small">Na fila de revisão ({ids.length})</h3>
      <ul>
        {ids.map((id) => {
          const s = byId.get(id);
          return (
            <li key={id} data-suggestion={id}>
              <span class="badge">{s ? typeLabel(s.type) : 'Sugestão'}</span>{' '}
              <Link href={suggestionHref(id)}>{s?.title.trim() || `Sugestão ${shortId(id)}`}</Link>
              {s && <span class="muted small"> · {statusLabel(s.status)}</span>}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
