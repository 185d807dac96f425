import { describe, expect, it } from 'vitest';
import type { TranscriptEvent, TranscriptPage } from '../api';
import {
  earlierOffset,
  hasEarlier,
  hasLater,
  isLong,
  isMarkdown,
  mergePage,
  previewLine,
  readSeq,
  roleName,
  shortened,
  startsFolded,
  windowOf,
} from './transcript';

const ev = (seq: number, over: Partial<TranscriptEvent> = {}): TranscriptEvent => ({
  session_id: 's1',
  seq,
  role: 'user',
  kind: 'text',
  content: `evento ${seq}`,
  tokens_in: 0,
  tokens_out: 0,
  created_at: seq,
  tool: '',
  call_id: '',
  is_error: false,
  model: '',
  cache_read_tokens: 0,
  cache_write_tokens: 0,
  ...over,
});

const page = (offset: number, n: number, total: number, session_id = 's1'): TranscriptPage => ({
  session_id,
  total,
  offset,
  pruned: false,
  events: Array.from({ length: n }, (_, i) => ev(offset + i + 1, { session_id })),
});

const seqs = (w: { events: TranscriptEvent[] }) => w.events.map((e) => e.seq);

describe('transcript entries', () => {
  it('names roles in Portuguese and shows unknown ones raw', () => {
    const cases: [string, string][] = [
      ['user', 'usuário'],
      ['assistant', 'assistente'],
      ['system', 'sistema'],
      ['tool', 'ferramenta'],
      ['developer', 'developer'],
    ];
    for (const [role, name] of cases) expect(roleName(role)).toBe(name);
  });

  it('folds everything but plain text, and any entry of a tool; renders Markdown only for the assistant', () => {
    const cases: [Partial<TranscriptEvent>, boolean, boolean][] = [
      [{ role: 'user', kind: 'text' }, false, false],
      [{ role: 'assistant', kind: 'text' }, false, true],
      // Rows stored before kinds were kept.
      [{ role: 'assistant', kind: '' }, false, true],
      [{ role: 'user', kind: '' }, false, false],
      [{ role: 'assistant', kind: 'tool_call' }, true, false],
      [{ role: 'assistant', kind: 'tool_use' }, true, false],
      [{ role: 'user', kind: 'tool_result' }, true, false],
      [{ role: 'assistant', kind: 'thinking' }, true, false],
      [{ role: 'tool', kind: 'text' }, true, false],
      [{ role: 'system', kind: 'error' }, true, false],
      [{ role: 'assistant', kind: 'image' }, true, false],
    ];
    for (const [over, folded, md] of cases) {
      expect(startsFolded(ev(1, over)), JSON.stringify(over)).toBe(folded);
      expect(isMarkdown(ev(1, over)), JSON.stringify(over)).toBe(md);
    }
  });

  it('calls long what passes 40 lines or 4 KB, counting bytes of accented text', () => {
    const lines = (n: number) => Array.from({ length: n }, (_, i) => `linha ${i}`).join('\n');
    const cases: [string, string, boolean][] = [
      ['40 lines', lines(40), false],
      ['41 lines', lines(41), true],
      ['4096 ASCII bytes', 'a'.repeat(4096), false],
      ['4097 ASCII bytes', 'a'.repeat(4097), true],
      ['2100 two-byte characters', 'ã'.repeat(2100), true],
      ['2000 two-byte characters', 'ã'.repeat(2000), false],
    ];
    for (const [name, text, long] of cases) expect(isLong(text), name).toBe(long);
  });

  it('cuts a long content to its first lines within 4 KB without splitting a character', () => {
    const many = Array.from({ length: 100 }, (_, i) => `linha ${i}`).join('\n');
    expect(shortened(many).split('\n')).toHaveLength(40);
    expect(shortened(many).endsWith('linha 39')).toBe(true);
    const emoji = '😀'.repeat(2000);
    const cut = shortened(emoji);
    expect(new TextEncoder().encode(cut).length).toBe(4096);
    expect(cut).toBe('😀'.repeat(1024));
  });

  it('previews the first line with text, cut with an ellipsis', () => {
    expect(previewLine('\n  \n  ls -la  \nsegunda')).toBe('ls -la');
    expect(previewLine('x'.repeat(200), 10)).toBe('x'.repeat(9) + '…');
    expect(previewLine('')).toBe('');
  });

  it('reads ?seq=N only as a whole number', () => {
    expect(readSeq('?seq=42')).toBe(42);
    expect(readSeq('?seq=0')).toBe(0);
    expect(readSeq('?seq=x')).toBeUndefined();
    expect(readSeq('')).toBeUndefined();
  });
});

describe('the window of loaded pages', () => {
  it('joins the next page after and the page before, keeping each event once', () => {
    let w = windowOf(page(200, 200, 650));
    expect([hasEarlier(w), hasLater(w)]).toEqual([true, true]);
    expect(earlierOffset(w)).toBe(0);
    w = mergePage(w, page(400, 200, 650));
    expect([w.start, w.end, w.events.length]).toEqual([200, 600, 400]);
    w = mergePage(w, page(0, 200, 650));
    expect([w.start, w.end]).toEqual([0, 600]);
    expect(seqs(w)).toEqual(Array.from({ length: 600 }, (_, i) => i + 1));
    w = mergePage(w, page(600, 50, 650));
    expect([hasEarlier(w), hasLater(w), w.end]).toEqual([false, false, 650]);
  });

  it('takes events that arrived since, and a new total, from a page read again at the end', () => {
    let w = windowOf(page(0, 120, 120));
    w = mergePage(w, page(120, 3, 123));
    expect([w.end, w.total, hasLater(w)]).toEqual([123, 123, false]);
    // The same end read again when nothing is new changes nothing.
    w = mergePage(w, page(123, 0, 123));
    expect([w.start, w.end, w.events.length]).toEqual([0, 123, 123]);
  });

  it('replaces the window with a page that does not touch it or belongs to another copy', () => {
    const w = windowOf(page(0, 200, 5000));
    const far = mergePage(w, page(3000, 200, 5000));
    expect([far.start, far.end, seqs(far)[0]]).toEqual([3000, 3200, 3001]);
    const other = mergePage(w, page(0, 10, 10, 's2'));
    expect([other.sessionId, other.events.length]).toEqual(['s2', 10]);
  });
});
