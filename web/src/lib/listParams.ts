// A list whose filters and position (page or offset) live in the address, so
// reload and Back/Forward restore them: reading the position, writing changes
// back, and the paging texts. Shared by the history and the search page.

// A whole number from the address, at least `min`; anything else is `min`.
export function wholeNumber(v: string | null, min: number): number {
  if (!v || !/^\d+$/.test(v)) return min;
  return Math.max(min, Number(v));
}

// Where a list stands: the parameter that holds it and its value at the start.
export interface ListPosition {
  key: string;
  first: number;
}

// The query string ("?..." or "") of `search` with the given values changed.
// A change to anything but the position sends the list back to its start;
// empty values and the starting position are left out; other parameters stay.
export function withListParams(search: string, changes: Record<string, string | number | undefined>, pos: ListPosition): string {
  const p = new URLSearchParams(search);
  const { [pos.key]: at, ...rest } = changes;
  for (const [k, v] of Object.entries(rest)) {
    if (v) p.set(k, String(v));
    else p.delete(k);
  }
  const next = at !== undefined ? Number(at) : Object.keys(rest).length > 0 ? pos.first : wholeNumber(p.get(pos.key), pos.first);
  if (next > pos.first) p.set(pos.key, String(next));
  else p.delete(pos.key);
  const s = p.toString();
  return s ? `?${s}` : '';
}

export const pageCount = (total: number, size: number) => Math.max(1, Math.ceil(total / size));

// "21–40 de 57": the items shown from `offset` on among all of them.
export function listRange(offset: number, shown: number, total: number): string {
  if (shown === 0) return `0 de ${total}`;
  return `${offset + 1}–${offset + shown} de ${total}`;
}
