import { describe, expect, it } from 'vitest';
import type { Skill } from '../api';
import { EV, type KEvent } from '../eventCatalog';
import { concernsSkills, rebaseDraft, SKILLS_VIEW_EVENTS } from './knowledgeLive';

const skill = (id: string) => ({ id, project_id: 'p1' }) as Skill;

describe('concernsSkills', () => {
  const listed = [skill('k1'), skill('k2')];
  const ev = (type: string, payload: Record<string, unknown>) => ({ type, payload }) as KEvent<(typeof SKILLS_VIEW_EVENTS)[number]>;

  it('takes a saved skill by its project', () => {
    expect(concernsSkills(ev(EV.skillSaved, { project_id: 'p1', skill_id: 'novo' }), 'p1', listed)).toBe(true);
    expect(concernsSkills(ev(EV.skillSaved, { project_id: 'p2', skill_id: 'k1' }), 'p1', listed)).toBe(false);
  });

  it('takes events naming only a skill when the skill is listed', () => {
    for (const type of [EV.skillReverted, EV.skillAutoApplied, EV.skillAutoSuspended, EV.skillHealthDegraded]) {
      expect(concernsSkills(ev(type, { skill_id: 'k2' }), 'p1', listed), type).toBe(true);
      expect(concernsSkills(ev(type, { skill_id: 'outra' }), 'p1', listed), type).toBe(false);
      expect(concernsSkills(ev(type, { skill_id: 'k2' }), 'p1', undefined), type).toBe(false);
    }
  });

  it('takes what may have created a skill anywhere', () => {
    expect(concernsSkills(ev(EV.skillGenerationCreated, { skill_id: 'nova', generation: 1 }), 'p1', listed)).toBe(true);
    expect(concernsSkills(ev(EV.suggestionResolved, { id: 's', status: 'accepted' }), 'p1', listed)).toBe(true);
  });
});

describe('rebaseDraft', () => {
  it('follows the saved memory while the draft is untouched', () => {
    expect(rebaseDraft('', undefined, '# Novo')).toEqual({ draft: '# Novo', kept: false });
    expect(rebaseDraft('# Antigo', '# Antigo', '# Novo')).toEqual({ draft: '# Novo', kept: false });
  });

  it('keeps edits and says so, unless they equal the new content', () => {
    expect(rebaseDraft('# Meu texto', '# Antigo', '# Novo')).toEqual({ draft: '# Meu texto', kept: true });
    expect(rebaseDraft('# Novo', '# Antigo', '# Novo')).toEqual({ draft: '# Novo', kept: false });
  });
});
