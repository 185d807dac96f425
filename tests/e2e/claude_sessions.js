// Claude Code session files for tests that need imported sessions: written
// under <home>/.claude/projects/<folder>/<id>.jsonl in the format the real
// program stores (one JSON object a line: the messages with their times, and
// an "ai-title" line with the title), so the server's import reads them.
import { randomUUID } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call } from './helpers.js';

// A message of the transcript: [role, content], where content is a text or
// the list of content blocks the program writes (text, tool_use, tool_result, thinking).
// Writes the session and returns its id. `start` (ms) is the time of the
// first message; each next one comes `stepMs` later.
export function writeClaudeSession(home, { dir = '/home/dev/loja', title, messages, start, stepMs = 60_000, id = randomUUID() }) {
  const folder = join(home, '.claude', 'projects', dir.replaceAll('/', '-'));
  mkdirSync(folder, { recursive: true });
  const lines = messages.map(([role, content], i) =>
    JSON.stringify({
      type: role,
      sessionId: id,
      cwd: dir,
      uuid: randomUUID(),
      timestamp: new Date(start + i * stepMs).toISOString(),
      message: { role, content },
    }),
  );
  if (title) {
    lines.push(JSON.stringify({ type: 'ai-title', title, sessionId: id }));
    titled.set(id, title);
  }
  writeFileSync(join(folder, `${id}.jsonl`), lines.join('\n') + '\n');
  return id;
}

// The titles given to the sessions written here, by their CLI id.
const titled = new Map();

// The import titles a session by the user's first words; tests that find
// sessions by a name of their own give them that name as the user would
// (rename), once they are imported.
export async function nameSessions(url) {
  const sessions = [];
  for (let offset = 0; ; offset += 100) {
    const res = await call(url, 'GET', `/api/history?limit=100&offset=${offset}`);
    if (res.status !== 200) throw new Error(`history: ${res.status} ${res.text}`);
    sessions.push(...res.json.sessions);
    if (sessions.length >= res.json.total || res.json.sessions.length === 0) break;
  }
  for (const s of sessions) {
    const title = titled.get(s.external_ref);
    if (!title || s.title === title) continue;
    const renamed = await call(url, 'PATCH', `/api/sessions/${s.id}`, { body: { title } });
    if (renamed.status !== 200) throw new Error(`rename ${s.id}: ${renamed.status} ${renamed.text}`);
  }
}

// Waits until the server's history holds at least `n` sessions (the import
// pass runs in the background after start).
export async function waitForHistory(url, n, what = `${n} sessões no histórico`) {
  const t0 = Date.now();
  for (;;) {
    const res = await call(url, 'GET', '/api/history?limit=1');
    if (res.status === 200 && res.json.total >= n) return res.json.total;
    if (Date.now() - t0 > 20000) throw new Error(`timed out waiting for ${what}: ${res.status} ${res.text}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
