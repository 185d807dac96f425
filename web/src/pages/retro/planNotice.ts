// The answer of the last planning, handed from the scope form to the run it
// opens: what was restored and what could not be read is told once there.
import type { PlanAnswer } from '../../lib/retro';

const plans = new Map<string, PlanAnswer>();

export const rememberPlan = (p: PlanAnswer) => void plans.set(p.id, p);
export const planOf = (runId: string) => plans.get(runId);
