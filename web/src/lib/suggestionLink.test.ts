import { describe, expect, it } from 'vitest';
import type { Suggestion } from '../api';
import { followOne, QUEUE_HREF, suggestionHref } from './suggestionLink';

const rec = (id: string, status = 'pending'): Suggestion => ({
  id,
  project_id: '',
  session_id: null,
  skill_id: null,
  type: 'add_memory',
  status,
  title: `título ${id}`,
  payload: '{}',
  evidence: '',
  origin: 'incremental',
  created_at: 1_700_000_000_000,
  resolved_at: null,
});

describe('the address of one suggestion', () => {
  it.each([
    ['abc123', '/sugestoes?id=abc123'],
    // Characters that would end or split the parameter are escaped.
    ['a&status=rejected', '/sugestoes?id=a%26status%3Drejected'],
    ['x y/#z', '/sugestoes?id=x%20y%2F%23z'],
  ])('%s', (id, href) => {
    expect(suggestionHref(id)).toBe(href);
    expect(href.startsWith(`${QUEUE_HREF}?`)).toBe(true);
    // Read back the way the page reads it, the id is the same.
    expect(new URLSearchParams(href.slice(href.indexOf('?'))).get('id')).toBe(id);
  });
});

describe('a live event and the suggestion on screen', () => {
  const mine = rec('s1', 'accepted');
  it.each<[string, unknown, Suggestion | 'reload' | undefined]>([
    ['its own record, as it is now', mine, mine],
    ['another suggestion', rec('s2', 'rejected'), undefined],
    ['only type and title: it may be this one', { type: 'add_memory', title: 'x' }, 'reload'],
    ['no payload', undefined, 'reload'],
  ])('%s', (_name, payload, want) => {
    expect(followOne('s1', payload)).toEqual(want);
  });
});
