import { describe, expect, it } from 'vitest';
import { EV, SKILL_EVENTS } from './eventCatalog';

describe('event catalogue', () => {
  const types: string[] = Object.values(EV);

  it('names each event type once', () => {
    expect(new Set(types).size).toBe(types.length);
    for (const t of types) expect(t, t).toMatch(/^[a-z]+(\.[a-z_]+)+$/);
  });

  it('counts every skill event as a change of skills', () => {
    expect([...SKILL_EVENTS].sort()).toEqual(types.filter((t) => t.startsWith('skill.')).sort());
  });
});
