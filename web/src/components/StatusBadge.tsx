import { statusName } from '../lib/format';

export function StatusBadge({ status }: { status: string }) {
  return <span class={`badge badge-${status}`}>{statusName(status)}</span>;
}
