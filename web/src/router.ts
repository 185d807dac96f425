// Client-side routes over the History API: the server answers index.html for
// every path that is not an API path, so deep links work. A page with unsaved
// work can hold the user back (useLeaveGuard).
import { useEffect, useRef, useState } from 'preact/hooks';
import { createLeaveGuards, leavesPage } from './lib/leaveGuard';

const listeners = new Set<() => void>();
const guards = createLeaveGuards((q) => window.confirm(q));
// The address the app shows, to return to when leaving by Back is refused.
let shown = location.pathname + location.search;

// Goes to `path`; a page that has unsaved work is asked first (unless `force`).
export function navigate(path: string, { replace = false, force = false } = {}) {
  if (path === location.pathname + location.search) return;
  if (!force && leavesPage(shown, path) && !guards.mayLeave()) return;
  if (replace) history.replaceState(null, '', path);
  else history.pushState(null, '', path);
  shown = location.pathname + location.search;
  listeners.forEach((l) => l());
}

window.addEventListener('popstate', () => {
  const next = location.pathname + location.search;
  if (leavesPage(shown, next) && !guards.mayLeave()) {
    // The browser already moved; put the page's address back.
    history.pushState(null, '', shown);
    return;
  }
  shown = next;
  listeners.forEach((l) => l());
});

window.addEventListener('beforeunload', (e) => {
  const question = guards.objection();
  if (!question) return;
  // Browsers show their own text; some still need a non-empty returnValue.
  e.preventDefault();
  e.returnValue = question;
});

// While `question` is set, leaving the page (a link, Back, closing or reloading
// the tab) asks it first.
export function useLeaveGuard(question: string | undefined) {
  const ref = useRef(question);
  ref.current = question;
  useEffect(() => guards.add(() => ref.current), []);
}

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
