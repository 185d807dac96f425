// The options of a project select: one per project, by name.
import type { Project } from '../api';

export function ProjectOptions({ projects }: { projects: Pick<Project, 'id' | 'name'>[] | undefined }) {
  return (
    <>
      {(projects ?? []).map((p) => (
        <option key={p.id} value={p.id}>
          {p.name}
        </option>
      ))}
    </>
  );
}
