// A session record for unit tests, with the given members changed.
import type { Session } from '../api';

export function testSession(over: Partial<Session> = {}): Session {
  return {
    id: '0123456789abcdef',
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
    exit_code: null,
    exit_signal: null,
    end_note: '',
    failed: false,
    ...over,
  };
}
