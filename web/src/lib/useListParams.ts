// The filters of a list page, read from the address, and a setter that writes
// them back: a choice adds a history entry (Back undoes it); `replace` is for
// typing that continues, so one search is one entry, not one per letter.
import { useMemo } from 'preact/hooks';
import { navigate, useSearchParam } from '../router';

export function useListParams<F>(
  keys: readonly string[],
  read: (search: string) => F,
  write: (search: string, changes: Partial<F>) => string,
) {
  // One subscription per parameter; `keys` is fixed for a page.
  const key = keys.map((k) => useSearchParam(k)).join('\n');
  const filters = useMemo(() => read(location.search), [key]);
  const set = (changes: Partial<F>, replace = false) => navigate(location.pathname + write(location.search, changes), { replace });
  return [filters, set, key] as const;
}
