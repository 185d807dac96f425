import { describe, expect, it } from 'vitest';
import { EV, SKILL_EVENTS } from './eventCatalog';
import { SECRET_AUDIT_EVENTS, SECRET_LIST_EVENTS } from './lib/secrets';

describe('event catalogue', () => {
  const types: string[] = Object.values(EV);

  it('names each event type once', () => {
    expect(new Set(types).size).toBe(types.length);
    for (const t of types) expect(t, t).toMatch(/^[a-z]+(\.[a-z_]+)+$/);
  });

  it('counts every skill event as a change of skills', () => {
    expect([...SKILL_EVENTS].sort()).toEqual(types.filter((t) => t.startsWith('skill.')).sort());
  });

  it('has every secret event followed by the secrets page or the approval prompt', () => {
    const prompt = [EV.secretApprovalRequested, EV.secretApprovalResolved];
    expect([...SECRET_LIST_EVENTS, ...SECRET_AUDIT_EVENTS, ...prompt].sort()).toEqual(types.filter((t) => t.startsWith('secret.')).sort());
  });
});
