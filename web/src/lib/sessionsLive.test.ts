import { describe, expect, it } from 'vitest';
import type { Session } from '../api';
import { EV } from '../eventCatalog';
import { applyContext } from './sessionsLive';

const session = (id: string): Session => ({
  id,
  project_id: '',
  adapter: 'claude-code',
  external_ref: null,
  mode: 'wrapper',
  title: '',
  status: 'active',
  continues: null,
  started_at: 1,
  ended_at: null,
  analyzed_at: null,
  context_used: 0,
  context_limit: 0,
  summary: '',
  transcript_pruned: false,
  workspace_dir: '',
  source_dir: '',
  launch_error: '',
});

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
