// One suggestion on its own: its address in the review queue, and what a
// live event means for the one on screen.
import { isSuggestionRecord } from './suggestions';
import type { Suggestion } from '../api';

export const QUEUE_HREF = '/sugestoes';

// The queue's address showing only the suggestion `id`.
export const suggestionHref = (id: string) => `${QUEUE_HREF}?id=${encodeURIComponent(id)}`;

// What an event of the queue means for the suggestion `id`: its record as it
// is now, 'reload' when the event does not carry a whole record (it may be
// about this one), or undefined when it is about another one.
export function followOne(id: string, payload: unknown): Suggestion | 'reload' | undefined {
  if (!isSuggestionRecord(payload)) return 'reload';
  return payload.id === id ? payload : undefined;
}
