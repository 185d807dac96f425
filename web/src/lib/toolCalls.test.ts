import { describe, expect, it } from 'vitest';
import type { TranscriptEvent } from '../api';
import { oneLine, pairToolCalls, prettyInput, splitOmitted, toolSummary, type TranscriptItem } from './toolCalls';

const cut = (head: string, n: number, tail: string) => `${head}\n[… ${n} bytes omitidos …]\n${tail}`;

describe('the one line of a tool call', () => {
  it('shows the most telling field of each kind of tool, as each CLI names it', () => {
    const cases: [tool: string, input: unknown, summary: string][] = [
      // Shells: the command.
      ['Bash', { command: 'npm install', description: 'Instala as dependências' }, 'npm install'],
      ['bash', { command: 'git status' }, 'git status'],
      ['run_shell_command', { description: 'Lista', command: 'ls -la' }, 'ls -la'],
      ['exec_command', { cmd: 'cargo build', workdir: '/p' }, 'cargo build'],
      ['shell', { command: ['bash', '-lc', 'npm test'], workdir: '/p' }, 'npm test'],
      ['shell', { command: ['rg', '-n', 'TODO'] }, 'rg -n TODO'],
      // File tools: the path.
      ['Read', { file_path: 'src/app.ts', limit: 40 }, 'src/app.ts'],
      ['read_file', { absolute_path: '/home/dev/docs/a.md' }, '/home/dev/docs/a.md'],
      ['Edit', { file_path: 'src/a.ts', old_string: 'x', new_string: 'y' }, 'src/a.ts'],
      ['Write', { content: 'conteúdo curto', file_path: 'README.md' }, 'README.md'],
      ['read', { filePath: '/p/web/main.tsx' }, '/p/web/main.tsx'],
      ['NotebookEdit', { notebook_path: 'n.ipynb', new_source: 'print(1)' }, 'n.ipynb'],
      ['read_many_files', { paths: ['a.ts', 'b.ts', 'c.ts'] }, 'a.ts (+2)'],
      // Searches: the pattern or the query.
      ['Grep', { path: 'src', pattern: 'TODO|FIXME', glob: '*.ts' }, 'TODO|FIXME'],
      ['Glob', { pattern: '**/*.test.ts' }, '**/*.test.ts'],
      ['search_file_content', { pattern: 'useState' }, 'useState'],
      ['WebSearch', { query: 'preact signals' }, 'preact signals'],
      // The web and sub-agents.
      ['WebFetch', { prompt: 'Resuma a página', url: 'https://example.com/a' }, 'https://example.com/a'],
      ['Task', { prompt: 'Procure todos os usos de X no código e liste', description: 'Explorar usos' }, 'Explorar usos'],
      // Others: a telling field when there is one, else the first short text.
      ['mcp__x__echo', { text: 'n637230894' }, 'n637230894'],
      ['mcp__git__status', { repo: 1, path: 'web' }, 'web'],
      ['Ferramenta', { n: 3, long: 'x'.repeat(300), name: 'curto' }, 'curto'],
      ['TodoWrite', { todos: [{ content: 'a', status: 'pending' }] }, '{"todos":[{"content":"a","status":"pending"}]}'],
      ['Nada', {}, ''],
    ];
    for (const [tool, input, summary] of cases) expect(toolSummary(tool, JSON.stringify(input)), `${tool} ${JSON.stringify(input)}`).toBe(summary);
  });

  it('keeps it to one line of 80 characters', () => {
    const cases: [string, unknown, string][] = [
      ['a script of several lines shows its first', { command: '\ncd web\nnpm run build\n' }, 'cd web …'],
      ['a long command is cut', { command: 'echo ' + 'a'.repeat(100) }, 'echo ' + 'a'.repeat(74) + '…'],
      ['an input without any short text is the JSON cut', { data: 'y'.repeat(300) }, '{"data":"' + 'y'.repeat(70) + '…'],
    ];
    for (const [name, input, summary] of cases) {
      const got = toolSummary('Ferramenta', JSON.stringify(input));
      expect(got, name).toBe(summary);
      expect(Array.from(got).length, name).toBeLessThanOrEqual(80);
    }
  });

  it('shows paths under the session folder from there', () => {
    expect(toolSummary('Read', '{"file_path":"/home/dev/loja/src/app.ts"}', '/home/dev/loja')).toBe('src/app.ts');
    expect(toolSummary('Read', '{"file_path":"/home/dev/loja/src/app.ts"}', '/home/dev/loja/')).toBe('src/app.ts');
    // Another folder that only starts the same, and a command, stay as they are.
    expect(toolSummary('Read', '{"file_path":"/home/dev/lojas/a.ts"}', '/home/dev/loja')).toBe('/home/dev/lojas/a.ts');
    expect(toolSummary('Bash', '{"command":"cat /home/dev/loja/a"}', '/home/dev/loja')).toBe('cat /home/dev/loja/a');
  });

  it('reads inputs cut by the server and inputs that are not JSON', () => {
    const cases: [string, string, string, string][] = [
      ['a cut input keeps its command', 'Bash', cut('{"command":"echo \\"oi\\" && ' + 'a'.repeat(20), 5000, 'b"}'), 'echo "oi" && ' + 'a'.repeat(20)],
      ['a cut input keeps its path', 'Write', cut('{"file_path":"src/x.ts","content":"' + 'z'.repeat(10), 9000, 'z"}'), 'src/x.ts'],
      ['a cut input keeps its path, from the session folder', 'Write', cut('{"file_path":"/p/src/y.ts","content":"' + 'z'.repeat(10), 9000, 'z"}'), 'src/y.ts'],
      ['a cut input with no known field is its start', 'Outra', cut('{"blob":"' + 'q'.repeat(10), 10, 'q"}'), '{"blob":"qqqqqqqqqq …'],
      ['a patch names the file it changes', 'apply_patch', '*** Begin Patch\n*** Update File: src/main.rs\n@@\n-a\n+b\n*** End Patch', 'src/main.rs'],
      ['a patch inside JSON too', 'apply_patch', JSON.stringify({ input: '*** Begin Patch\n*** Add File: docs/novo.md\n+oi\n' + 'x'.repeat(300) }), 'docs/novo.md'],
      ['plain text is its first line', 'custom', 'faça isto\ne aquilo', 'faça isto …'],
      ['an empty input is nothing', 'Bash', '', ''],
    ];
    for (const [name, tool, input, summary] of cases) expect(toolSummary(tool, input, '/p'), name).toBe(summary);
  });

  it('cuts a line without splitting a character', () => {
    expect(oneLine('😀'.repeat(100), 10)).toBe('😀'.repeat(9) + '…');
    expect(oneLine('  \n  primeira  \n\n')).toBe('primeira');
  });
});

describe('inputs and results in full', () => {
  it('lays JSON out on lines and leaves other text alone', () => {
    expect(prettyInput('{"command":"ls","n":[1,2]}')).toBe('{\n  "command": "ls",\n  "n": [\n    1,\n    2\n  ]\n}');
    expect(prettyInput('"um texto"')).toBe('um texto');
    const c = cut('{"a":"x', 12, 'y"}');
    expect(prettyInput(c)).toBe(c);
  });

  it('finds the note of the bytes the server left out', () => {
    expect(splitOmitted(cut('início', 123456, 'fim'))).toEqual({ head: 'início', omitted: 123456, tail: 'fim' });
    expect(splitOmitted('nada omitido')).toBeUndefined();
    // Only the note the server writes, on its own line.
    expect(splitOmitted('texto [… 3 bytes omitidos …] no meio')).toBeUndefined();
  });
});

describe('calls with their results', () => {
  let seq = 0;
  const ev = (over: Partial<TranscriptEvent>): TranscriptEvent => ({
    session_id: 's1',
    seq: ++seq,
    role: 'assistant',
    kind: 'text',
    content: '',
    tokens_in: 0,
    tokens_out: 0,
    created_at: 0,
    tool: '',
    call_id: '',
    is_error: false,
    model: '',
    cache_read_tokens: 0,
    cache_write_tokens: 0,
    ...over,
  });
  const call = (tool: string, call_id = '') => ev({ kind: 'tool_call', tool, call_id, content: '{}' });
  const result = (tool: string, call_id = '') => ev({ role: 'tool', kind: 'tool_result', tool, call_id });
  // Each item as the seqs it shows: [n] alone, [call, result] or [call, null].
  const shape = (items: TranscriptItem[]) =>
    items.map((it) => (it.type === 'event' ? [it.event.seq] : [it.call.seq, it.result?.seq ?? null]));

  it('pairs by the call id, whatever the order of the results', () => {
    seq = 0;
    const events = [ev({ role: 'user' }), call('Bash', 'a'), call('Read', 'b'), result('Read', 'b'), result('Bash', 'a'), ev({})];
    expect(shape(pairToolCalls(events))).toEqual([[1], [2, 5], [3, 4], [6]]);
  });

  it('pairs a call without id with the next result of its tool, in order', () => {
    seq = 0;
    const events = [call('shell'), call('shell'), result('shell'), call('read'), result('shell'), result('read')];
    expect(shape(pairToolCalls(events))).toEqual([[1, 3], [2, 5], [4, 6]]);
  });

  it('leaves alone a result whose call is not loaded, and a call whose result is not', () => {
    seq = 0;
    const events = [result('Bash', 'antes'), result('Bash'), call('Bash', 'x'), call('Bash'), ev({}), result('Grep', 'outro')];
    expect(shape(pairToolCalls(events))).toEqual([[1], [2], [3, null], [4, null], [5], [6]]);
  });

  it('never takes a result that comes before its call', () => {
    seq = 0;
    const events = [result('Bash', 'a'), call('Bash', 'a'), result('Bash', 'a')];
    expect(shape(pairToolCalls(events))).toEqual([[1], [2, 3]]);
  });

  it('keeps the placeholder rows of older imports as they were', () => {
    seq = 0;
    const events = [
      ev({ kind: 'tool_use', content: 'Vou rodar\n[tool_use]' }),
      ev({ role: 'user', kind: 'tool_result', content: '[tool_result]' }),
    ];
    expect(shape(pairToolCalls(events))).toEqual([[1], [2]]);
  });
});
