// Project names by id, for the scope summaries; empty until they load.
import { useMemo } from 'preact/hooks';
import { listProjects } from '../../api';
import { useAsync } from '../../lib/useAsync';

export function useProjectNames(): { names: Record<string, string>; loaded: boolean } {
  const projects = useAsync(listProjects, []);
  const names = useMemo(() => Object.fromEntries((projects.data ?? []).map((p) => [p.id, p.name])), [projects.data]);
  return { names, loaded: !projects.loading };
}
