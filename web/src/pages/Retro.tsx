// The retrospective analysis of the whole history of the CLIs: the list of
// runs, a new one (inventory and scope), and one run at the step its status
// puts it at (clusters, execution, review). Every view has its address, so a
// reload or Back lands where the user was.
import { PageFrame } from '../components/PageFrame';
import { Link } from '../components/Link';
import type { PageProps } from './types';
import { NewRun } from './retro/NewRun';
import { RunList } from './retro/RunList';
import { RunView } from './retro/RunView';

export function Retro({ page, rest }: PageProps) {
  const [first, step] = rest;
  if (!first) {
    return (
      <PageFrame
        page={page}
        actions={
          <Link class="btn btn-primary" href="/retrospectiva/nova">
            Nova retrospectiva
          </Link>
        }
      >
        <RunList />
      </PageFrame>
    );
  }
  return (
    <PageFrame page={page}>
      <p class="retro-back">
        <Link href="/retrospectiva">← Todas as retrospectivas</Link>
      </p>
      {first === 'nova' ? <NewRun /> : <RunView key={first} id={first} asked={step} />}
    </PageFrame>
  );
}
