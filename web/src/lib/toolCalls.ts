// Tool calls in a transcript: the one line that says what a call did
// ("Bash · npm install"), the result that answers each call, and the note the
// server leaves in an input or result too long to keep whole.
import type { TranscriptEvent } from '../api';

// ---- The summary of a call ----

// Which field of its input tells what a call did, by the family of the tool.
// Names differ between the CLIs (Bash, shell, exec_command,
// run_shell_command, Read, read_file, read, ...); they are compared in lower
// case without separators.
const FAMILIES: [keys: string[], tools: string[]][] = [
  [['command', 'cmd'], ['bash', 'shell', 'sh', 'execcommand', 'runshellcommand', 'localshell', 'exec', 'terminal', 'runterminalcmd', 'bashoutput']],
  [
    ['file_path', 'filePath', 'path', 'absolute_path', 'notebook_path', 'file', 'paths'],
    ['read', 'readfile', 'readmanyfiles', 'edit', 'multiedit', 'write', 'writefile', 'replace', 'notebookedit', 'notebookread', 'ls', 'list', 'listdirectory', 'viewimage', 'view', 'create', 'patch'],
  ],
  [['pattern', 'query', 'regex'], ['grep', 'glob', 'search', 'searchfilecontent', 'websearch', 'googlewebsearch', 'codesearch', 'codebasesearch', 'find', 'toolsearch']],
  [['url', 'query'], ['webfetch', 'fetch', 'fetchurl']],
  [['description', 'prompt'], ['task', 'agent', 'subagent']],
];

// Fields that tell what any other call did, in order of preference.
const TELLING_KEYS = ['command', 'cmd', 'file_path', 'filePath', 'absolute_path', 'notebook_path', 'path', 'pattern', 'query', 'url', 'description'];

// A string longer than this is no summary (a file's content, a prompt).
const SHORT_VALUE = 200;
// The summary's length on screen.
export const SUMMARY_CHARS = 80;

const squash = (name: string) => name.toLowerCase().replace(/[^a-z0-9]/g, '');

// The keys that tell what a call of `tool` did: its family's, then the
// telling ones. MCP tools ("mcp__server__tool", "mcp_server_tool") are
// known by their last part too.
function keysFor(tool: string): string[] {
  const names = [squash(tool), squash(tool.split('__').pop() ?? tool)];
  const family = FAMILIES.find(([, tools]) => names.some((n) => tools.includes(n)));
  return family ? [...family[0], ...TELLING_KEYS.filter((k) => !family[0].includes(k))] : TELLING_KEYS;
}

const SHELLS = new Set(['bash', 'sh', 'zsh', 'dash', 'fish', '/bin/bash', '/bin/sh', '/bin/zsh', '/usr/bin/bash']);

// A command given as a list of arguments; ["bash", "-lc", "npm test"] is the script it runs.
function commandOf(args: string[]): string {
  if (args.length === 3 && SHELLS.has(args[0]) && /^-[a-z]*c$/.test(args[1])) return args[2];
  return args.join(' ');
}

// A field's value as the text to show, or undefined when it is not text.
function textOf(key: string, v: unknown): string | undefined {
  if (typeof v === 'string') return v.trim() ? v : undefined;
  if (Array.isArray(v) && v.length > 0 && v.every((x) => typeof x === 'string')) {
    if (key === 'command' || key === 'cmd') return commandOf(v);
    return v.length === 1 ? v[0] : `${v[0]} (+${v.length - 1})`;
  }
  return undefined;
}

// The head of an input cut by the server (invalid JSON): the first of `keys`
// whose string starts there, even when it is cut before its end, and its value.
function fromCutJson(input: string, keys: string[]): [key: string, value: string] | undefined {
  const head = splitOmitted(input)?.head ?? input;
  for (const key of keys) {
    const m = new RegExp(`"${key}"\\s*:\\s*"((?:[^"\\\\]|\\\\.)*)`).exec(head);
    if (!m) continue;
    try {
      return [key, JSON.parse(`"${m[1].replace(/\\$/, '')}"`) as string];
    } catch {
      return [key, m[1]];
    }
  }
  return undefined;
}

// The file a patch in the "*** Update File: path" format touches first.
const patchFile = (input: string) => /^\*\*\* (?:Add|Update|Delete) File: (.+)$/m.exec(input)?.[1].trim();

// One line of at most `max` characters: the first line with text, with "…"
// where something was left out.
export function oneLine(text: string, max = SUMMARY_CHARS): string {
  const lines = text.split('\n').map((l) => l.trim());
  const i = lines.findIndex((l) => l !== '');
  if (i < 0) return '';
  const more = lines.slice(i + 1).some((l) => l !== '');
  const chars = Array.from(lines[i]);
  if (chars.length > max) return chars.slice(0, max - 1).join('') + '…';
  return more ? `${lines[i]} …` : lines[i];
}

// A path under the session's folder, shown from there.
function relative(path: string, base: string): string {
  const b = base.replace(/\/+$/, '');
  return b && path.startsWith(b + '/') ? path.slice(b.length + 1) : path;
}

// What a call did, in one line: the most telling field of its input (the
// command of a shell, the path of a file tool, the pattern of a search),
// else its first short text, else the input itself cut short. `input` is the
// call's content: compact JSON, possibly cut by the server, or plain text
// for the tools that take text. Paths under `base` are shown from there.
export function toolSummary(tool: string, input: string, base = ''): string {
  const keys = keysFor(tool);
  let value: string | undefined;
  let key = '';
  let parsed: unknown;
  let isJson = false;
  try {
    parsed = JSON.parse(input);
    isJson = true;
  } catch {
    // Cut by the server, or not JSON at all.
  }
  if (isJson && parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
    const obj = parsed as Record<string, unknown>;
    for (const k of keys) {
      value = textOf(k, obj[k]);
      if (value !== undefined) {
        key = k;
        break;
      }
    }
    if (value === undefined)
      value = Object.values(obj).find((v): v is string => typeof v === 'string' && v.trim() !== '' && v.length <= SHORT_VALUE);
    // A tool that takes text (a patch) may have it as its only field.
    if (value === undefined) {
      const file = Object.values(obj).map((v) => (typeof v === 'string' ? patchFile(v) : undefined)).find(Boolean);
      if (file) [value, key] = [file, 'path'];
    }
  } else if (isJson && typeof parsed === 'string') {
    value = patchFile(parsed) ?? parsed;
  } else if (!isJson) {
    [key, value] = fromCutJson(input, keys) ?? ['', undefined];
    if (value === undefined) {
      const file = patchFile(input);
      if (file) [value, key] = [file, 'path'];
    }
  }
  if (value === undefined) return oneLine(input.trim() === '{}' ? '' : input);
  if (/path|file/i.test(key)) value = relative(value, base);
  return oneLine(value);
}

// The input to read in full: JSON laid out on lines, anything else as it is.
export function prettyInput(input: string): string {
  try {
    const v: unknown = JSON.parse(input);
    return typeof v === 'string' ? v : JSON.stringify(v, null, 2);
  } catch {
    return input;
  }
}

// ---- Long contents cut by the server ----

const OMITTED = /\n\[… (\d+) bytes omitidos …\]\n/;

// An input or result kept as head and tail around the note of the bytes left
// out; undefined for one kept whole.
export function splitOmitted(text: string): { head: string; omitted: number; tail: string } | undefined {
  const m = OMITTED.exec(text);
  if (!m) return undefined;
  return { head: text.slice(0, m.index), omitted: Number(m[1]), tail: text.slice(m.index + m[0].length) };
}

// ---- Calls and their results ----

export const isToolCall = (e: Pick<TranscriptEvent, 'kind'>) => e.kind === 'tool_call';

// A result stored with its tool (rows imported before tools were kept say
// only "[tool_result]").
export const isToolResult = (e: Pick<TranscriptEvent, 'kind' | 'tool' | 'call_id'>) =>
  e.kind === 'tool_result' && Boolean(e.tool || e.call_id);

// An entry of the list shown: an event on its own, or a call with the result
// that answers it (none when the result is not among the loaded events).
export type TranscriptItem =
  | { type: 'event'; event: TranscriptEvent }
  | { type: 'call'; call: TranscriptEvent; result?: TranscriptEvent };

// The events in order, each call with its result folded under it: the
// result with the call's id, or, for a call without one, the next result of
// the same tool without one. A result whose call is not loaded stands alone.
export function pairToolCalls(events: TranscriptEvent[]): TranscriptItem[] {
  const byId = new Map<string, number[]>();
  const byTool = new Map<string, number[]>();
  events.forEach((e, i) => {
    if (!isToolResult(e)) return;
    const [map, key] = e.call_id ? [byId, e.call_id] : [byTool, e.tool];
    const list = map.get(key);
    if (list) list.push(i);
    else map.set(key, [i]);
  });
  // Calls take results in order, so each list is read once from its front;
  // a result before its call (whose call is not loaded) is passed over.
  const taken = new Set<number>();
  const read = new Map<number[], number>();
  const next = (list: number[] | undefined, i: number) => {
    if (!list) return undefined;
    let at = read.get(list) ?? 0;
    while (at < list.length && list[at] <= i) at++;
    read.set(list, at + 1);
    return list[at];
  };
  const items: TranscriptItem[] = [];
  events.forEach((e, i) => {
    if (taken.has(i)) return;
    if (!isToolCall(e)) return void items.push({ type: 'event', event: e });
    const j = e.call_id ? next(byId.get(e.call_id), i) : next(byTool.get(e.tool), i);
    if (j !== undefined) taken.add(j);
    items.push({ type: 'call', call: e, result: j === undefined ? undefined : events[j] });
  });
  return items;
}
