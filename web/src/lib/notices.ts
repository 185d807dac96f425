// Non-blocking notices (toasts) shown at the corner of the screen.
import { useEffect, useState } from 'preact/hooks';

export type NoticeKind = 'info' | 'ok' | 'warn' | 'error';

export interface Notice {
  id: number;
  kind: NoticeKind;
  title: string;
  text?: string;
  link?: { href: string; label: string };
  // Milliseconds before it goes away by itself; 0 keeps it until dismissed.
  ttl: number;
}

// `shownOn`: the pages (a path and what lies below it) that show the news
// themselves, where the notice is left out; by default the link's page.
export type NoticeInput = Omit<Notice, 'id' | 'ttl'> & { ttl?: number; shownOn?: string };

// Whether `path` is `page` or a page below it.
export function isOnPage(path: string, page: string): boolean {
  return path === page || path.startsWith(page.endsWith('/') ? page : `${page}/`);
}

let nextId = 1;
let current: Notice[] = [];
const listeners = new Set<(n: Notice[]) => void>();
const MAX = 5;

const publish = () => listeners.forEach((l) => l(current));

export function notify(n: NoticeInput): number {
  const notice: Notice = { ttl: n.kind === 'error' || n.kind === 'warn' ? 10000 : 6000, ...n, id: nextId++ };
  current = [...current, notice].slice(-MAX);
  publish();
  if (notice.ttl > 0) window.setTimeout(() => dismiss(notice.id), notice.ttl);
  return notice.id;
}

export function dismiss(id: number) {
  if (!current.some((n) => n.id === id)) return;
  current = current.filter((n) => n.id !== id);
  publish();
}

export function useNotices(): Notice[] {
  const [list, setList] = useState(current);
  useEffect(() => {
    listeners.add(setList);
    return () => void listeners.delete(setList);
  }, []);
  return list;
}
