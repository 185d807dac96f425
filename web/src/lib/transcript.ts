// How a transcript is shown: names of roles and kinds, which entries start
// folded or cut short, and the window of pages loaded so far (a transcript
// can hold tens of thousands of events, so it comes in pages).
import type { TranscriptEvent, TranscriptPage } from '../api';

export const TRANSCRIPT_PAGE_SIZE = 200;

export const ROLE_NAMES: Record<string, string> = {
  user: 'usuário',
  assistant: 'assistente',
  system: 'sistema',
  tool: 'ferramenta',
};

export const roleName = (role: string) => ROLE_NAMES[role] ?? role;

export const KIND_NAMES: Record<string, string> = {
  text: 'texto',
  tool_call: 'chamada de ferramenta',
  tool_use: 'chamada de ferramenta',
  tool_result: 'resultado de ferramenta',
  thinking: 'raciocínio',
  error: 'erro',
};

export const kindName = (kind: string) => KIND_NAMES[kind] ?? kind;

// A plain message: kind "text", or "" in rows stored before kinds were kept.
export const isText = (kind: string) => kind === 'text' || kind === '';

// Tool calls and results, thinking and anything else that is not plain text
// start folded to one line, so the conversation reads as a conversation.
export const startsFolded = (e: Pick<TranscriptEvent, 'kind' | 'role'>) => !isText(e.kind) || e.role === 'tool';

// Only the assistant's plain text is written in Markdown; the rest is shown as it is.
export const isMarkdown = (e: Pick<TranscriptEvent, 'kind' | 'role'>) => e.role === 'assistant' && isText(e.kind);

// Contents above either limit are cut until the user asks for all of it.
export const LONG_LINES = 40;
export const LONG_BYTES = 4096;

const utf8 = new TextEncoder();

function lineCount(text: string): number {
  let n = 1;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) n++;
  return n;
}

export function isLong(text: string): boolean {
  return lineCount(text) > LONG_LINES || text.length > LONG_BYTES || utf8.encode(text).length > LONG_BYTES;
}

// The start of a long content: its first lines, within the byte limit, never
// cutting a character in half.
export function shortened(text: string): string {
  let out = text.split('\n', LONG_LINES).join('\n');
  if (utf8.encode(out).length > LONG_BYTES) {
    const chars = Array.from(out);
    let bytes = 0;
    let i = 0;
    for (; i < chars.length; i++) {
      bytes += utf8.encode(chars[i]).length;
      if (bytes > LONG_BYTES) break;
    }
    out = chars.slice(0, i).join('');
  }
  return out;
}

// The one line a folded entry shows: its first line with text, cut to `max` characters.
export function previewLine(text: string, max = 140): string {
  const line = text.split('\n').find((l) => l.trim() !== '')?.trim() ?? '';
  const chars = Array.from(line);
  return chars.length > max ? chars.slice(0, max - 1).join('') + '…' : line;
}

// The events loaded so far: one run of consecutive pages, from `start` (the
// position of the first among all) up to before `end`.
export interface TranscriptWindow {
  sessionId: string;
  total: number;
  pruned: boolean;
  start: number;
  end: number;
  events: TranscriptEvent[];
}

export function windowOf(page: TranscriptPage): TranscriptWindow {
  return {
    sessionId: page.session_id,
    total: page.total,
    pruned: page.pruned,
    start: page.offset,
    end: page.offset + page.events.length,
    events: page.events,
  };
}

// The window with a page added: a page that continues it at either end joins
// it, overlapping events are kept once, and a page elsewhere replaces it.
export function mergePage(w: TranscriptWindow | undefined, page: TranscriptPage): TranscriptWindow {
  const next = windowOf(page);
  if (!w || w.sessionId !== page.session_id) return next;
  const info = { sessionId: page.session_id, total: page.total, pruned: page.pruned };
  if (next.start >= w.start && next.start <= w.end) {
    const events = [...w.events.slice(0, next.start - w.start), ...page.events, ...w.events.slice(next.end - w.start)];
    return { ...info, start: w.start, end: w.start + events.length, events };
  }
  if (next.end >= w.start && next.start < w.start) {
    const events = [...page.events, ...w.events.slice(next.end - w.start)];
    return { ...info, start: next.start, end: next.start + events.length, events };
  }
  return next;
}

// Whether there are events before or after the loaded ones.
export const hasEarlier = (w: TranscriptWindow) => w.start > 0;
export const hasLater = (w: TranscriptWindow) => w.end < w.total;

// Where the page before the window starts.
export const earlierOffset = (w: TranscriptWindow, size = TRANSCRIPT_PAGE_SIZE) => Math.max(0, w.start - size);

// The event number asked for in the address (?seq=N), or undefined.
export function readSeq(search: string): number | undefined {
  const v = new URLSearchParams(search).get('seq');
  return v !== null && /^\d+$/.test(v) ? Number(v) : undefined;
}
