// The number of pending suggestions, for the menu badge and the overview,
// kept live: a suggestion created or resolved anywhere (another tab, an
// agent, the analysis of sessions) changes it.
import { countSuggestions } from '../api';
import { EV } from '../eventCatalog';
import { useLiveReload } from '../events';
import { useAsync, type Async } from './useAsync';

export function usePendingCount(): Async<number> {
  const count = useAsync(() => countSuggestions('pending'), []);
  useLiveReload([EV.suggestionCreated, EV.suggestionResolved], count.reload);
  return count;
}
