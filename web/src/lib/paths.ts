// Path helpers for the directory picker.

export interface Crumb {
  label: string;
  path: string;
}

// Breadcrumbs from the home directory down to `path` (which lies inside it).
export function breadcrumbs(path: string, home: string): Crumb[] {
  const h = trimSlash(home);
  const p = trimSlash(path);
  const out: Crumb[] = [{ label: 'Início', path: h }];
  if (p === h || !p.startsWith(h + '/')) return out;
  let acc = h;
  for (const part of p.slice(h.length + 1).split('/')) {
    if (!part) continue;
    acc = `${acc}/${part}`;
    out.push({ label: part, path: acc });
  }
  return out;
}

// "~/code/app" for a path inside home; the path itself otherwise.
export function tildePath(path: string, home: string): string {
  const h = trimSlash(home);
  if (!h) return path;
  if (path === h) return '~';
  if (path.startsWith(h + '/')) return '~' + path.slice(h.length);
  return path;
}

export function baseName(path: string): string {
  const p = trimSlash(path);
  return p.slice(p.lastIndexOf('/') + 1) || p;
}

function trimSlash(s: string): string {
  return s.length > 1 && s.endsWith('/') ? s.slice(0, -1) : s;
}
