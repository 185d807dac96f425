import { describe, expect, it } from 'vitest';
import { EV } from '../eventCatalog';
import { applyContext } from './sessionsLive';
import { testSession } from './testSession';

const session = (id: string) => testSession({ id });

describe('applyContext', () => {
  it('updates the measured session only', () => {
    const list = [session('a'), session('b')];
    const out = applyContext(list, { type: EV.sessionContext, payload: { session_id: 'b', used: 1200, limit: 200000 } });
    expect(out.map((s) => [s.id, s.context_used, s.context_limit])).toEqual([
      ['a', 0, 0],
      ['b', 1200, 200000],
    ]);
    expect(list[1].context_used).toBe(0);
  });
  it('returns the same list for an unknown session or a malformed payload', () => {
    const list = [session('a')];
    expect(applyContext(list, { type: EV.sessionContext, payload: { session_id: 'z', used: 1, limit: 2 } })).toBe(list);
    expect(applyContext(list, { type: EV.sessionContext, payload: { session_id: 'a', used: '1', limit: 2 } })).toBe(list);
  });
});
