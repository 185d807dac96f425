// Keeps a project's memory and skills views current from the event stream.
import type { Skill } from '../api';
import { EV, SKILL_EVENTS, type KEvent } from '../eventCatalog';

// Events after which a project's skills are read again.
export const SKILLS_VIEW_EVENTS = [...SKILL_EVENTS, EV.suggestionResolved] as const;

// Whether an event may change the skills listed for `projectId`. Events that
// name only a skill concern the project when the skill is in its list; a new
// generation or an accepted suggestion may have created a skill of any project.
export function concernsSkills(
  e: KEvent<(typeof SKILLS_VIEW_EVENTS)[number]>,
  projectId: string,
  skills: Skill[] | undefined,
): boolean {
  switch (e.type) {
    case EV.skillSaved:
      return e.payload.project_id === projectId;
    case EV.skillGenerationCreated:
    case EV.suggestionResolved:
      return true;
    default:
      return (skills ?? []).some((k) => k.id === e.payload.skill_id);
  }
}

// The memory draft after the saved memory changed from `oldBase` to `newBase`:
// an untouched draft follows the new content; edits stay, and `kept` says so
// unless they already equal the new content.
export function rebaseDraft(draft: string, oldBase: string | undefined, newBase: string): { draft: string; kept: boolean } {
  if (oldBase === undefined || draft === oldBase || draft === newBase) return { draft: newBase, kept: false };
  return { draft, kept: true };
}
