// Client-side routes over the History API: the server answers index.html for
// every path that is not an API path, so deep links work.
import { useEffect, useState } from 'preact/hooks';

const listeners = new Set<() => void>();

export function navigate(path: string, { replace = false } = {}) {
  if (path === location.pathname + location.search) return;
  if (replace) history.replaceState(null, '', path);
  else history.pushState(null, '', path);
  listeners.forEach((l) => l());
}

window.addEventListener('popstate', () => listeners.forEach((l) => l()));

function useLocationValue<T>(read: () => T): T {
  const [v, setV] = useState(read);
  useEffect(() => {
    const l = () => setV(read);
    listeners.add(l);
    return () => void listeners.delete(l);
  }, []);
  return v;
}

export function usePath(): string {
  return useLocationValue(() => location.pathname);
}

// The value of one query parameter of the current address ("" when absent).
export function useSearchParam(name: string): string {
  return useLocationValue(() => new URLSearchParams(location.search).get(name) ?? '');
}

// Sets or removes one query parameter without adding a history entry.
export function setSearchParam(name: string, value: string) {
  const q = new URLSearchParams(location.search);
  if (value) q.set(name, value);
  else q.delete(name);
  const s = q.toString();
  navigate(location.pathname + (s ? `?${s}` : ''), { replace: true });
}

// Link that navigates without reloading; modified clicks keep browser behaviour.
export function onLinkClick(e: MouseEvent, path: string) {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
  e.preventDefault();
  navigate(path);
}
