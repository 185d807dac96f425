import { statusName } from '../lib/format';
import '../sessions.css';

// A session's status; pass sessionView's displayStatus so failed sessions say so.
export function StatusBadge({ status }: { status: string }) {
  return <span class={`badge badge-${status}`}>{statusName(status)}</span>;
}
