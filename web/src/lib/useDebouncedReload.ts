// Reads a view again once a burst of events has settled, and after the event
// stream reconnects (events may have been missed meanwhile).
import { useEffect, useMemo, useRef } from 'preact/hooks';
import type { EventType, KEvent } from '../eventCatalog';
import { events, useEvent } from '../events';
import { debounce } from './debounce';

export function useDebouncedReload<T extends EventType>(
  types: readonly T[],
  reload: () => void,
  concerns: (e: KEvent<T>) => boolean = () => true,
  ms = 400,
) {
  const ref = useRef({ reload, concerns });
  ref.current = { reload, concerns };
  const later = useMemo(() => debounce(() => ref.current.reload(), ms), [ms]);
  useEvent(types, (e) => ref.current.concerns(e) && later());
  useEffect(() => events.onReconnect(() => later()), [later]);
  useEffect(() => () => later.cancel(), [later]);
}
