// Reading what the fake agent CLIs recorded about their launches (see
// tests/fakes/fakelib.sh: FAKE_RECORD), for tests that start agents.
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

// Polls `pred` until it returns something truthy, which it resolves with.
export async function waitFor(pred, what, ms = 10000) {
  const t0 = Date.now();
  for (;;) {
    const v = pred();
    if (v) return v;
    if (Date.now() - t0 > ms) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// The arguments the fake claude was last started with interactively (headless
// runs, which record too, are passed over), once it has written them.
export async function launchedArgs(record) {
  const file = join(record, 'claude.args');
  // The fake truncates, then writes its file: only a complete, NUL-terminated
  // list of an interactive launch counts.
  const read = () => {
    if (!existsSync(file) || !existsSync(join(record, 'claude.cwd'))) return null;
    const text = readFileSync(file, 'utf8');
    return text.endsWith('\0') ? text.split('\0').slice(0, -1) : null;
  };
  return waitFor(() => {
    const args = read();
    return args && args.includes('--mcp-config') && !args.includes('-p') ? args : null;
  }, 'fake CLI started');
}

// Forgets the last launch, so that launchedArgs waits for the next one.
export function forgetLaunch(record) {
  ['claude.args', 'claude.cwd', 'claude.env', 'claude.mcp.json'].forEach((f) => rmSync(join(record, f), { force: true }));
}

// The MCP configuration given to the agent of the last launch: the server
// passes it as a private file (the fake keeps a copy), never on the command line.
export async function launchedMcpConfig(record) {
  await launchedArgs(record);
  const copy = join(record, 'claude.mcp.json');
  await waitFor(() => existsSync(copy), 'MCP configuration of the launch');
  return JSON.parse(readFileSync(copy, 'utf8'));
}

// The MCP address given to the agent of the last launch.
export async function launchedMcpUrl(record) {
  return (await launchedMcpConfig(record)).mcpServers?.kelvra?.url;
}
