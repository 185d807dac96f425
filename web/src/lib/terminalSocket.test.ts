import { beforeEach, describe, expect, it } from 'vitest';
import { FakeSocket, manualTimers } from './fakeSocket';
import { TerminalSocket, type TermState } from './terminalSocket';

function setup(ended?: () => Promise<boolean>) {
  const timers = manualTimers();
  const screen: string[] = [];
  const states: [TermState, number][] = [];
  let size = { cols: 120, rows: 40 };
  const ts = new TerminalSocket(
    'ws://kelvra/api/sessions/s1/term',
    {
      reset: () => screen.splice(0),
      write: (d) => screen.push(new TextDecoder().decode(d)),
      size: () => size,
    },
    (s, n) => states.push([s, n]),
    {
      WebSocket: FakeSocket as unknown as { new (url: string): WebSocket },
      setTimeout: (fn, ms) => timers.setTimeout(fn, ms),
      clearTimeout: (t) => timers.clearTimeout(t),
      random: () => 0,
      ended,
    },
  );
  return { ts, timers, screen, states, setSize: (s: typeof size) => (size = s) };
}

const bytes = (s: string) => new TextEncoder().encode(s).buffer;

beforeEach(() => {
  FakeSocket.all = [];
});

describe('TerminalSocket', () => {
  it('announces its size on connect and sends keystrokes and resizes as JSON', () => {
    const { ts } = setup();
    ts.start();
    const ws = FakeSocket.all[0];
    expect(ws.binaryType).toBe('arraybuffer');
    ts.send('ignored before the connection opens');
    ws.open();
    ts.send('ls\r');
    ts.resize(80, 24);
    expect(ws.sent.map((m) => JSON.parse(m))).toEqual([
      { type: 'resize', cols: 120, rows: 40 },
      { type: 'stdin', data: 'ls\r' },
      { type: 'resize', cols: 80, rows: 24 },
    ]);
  });

  it('writes binary output to the terminal', () => {
    const { ts, screen } = setup();
    ts.start();
    const ws = FakeSocket.all[0];
    ws.open();
    ws.receive(bytes('olá '));
    ws.receive(bytes('mundo'));
    expect(screen.join('')).toBe('olá mundo');
  });

  it('after a drop, reconnects and replaces the screen with the replay', () => {
    const { ts, timers, screen, states, setSize } = setup();
    ts.start();
    FakeSocket.all[0].open();
    FakeSocket.all[0].receive(bytes('linha 1\r\n'));
    FakeSocket.all[0].drop();
    expect(states.at(-1)).toEqual(['retrying', 1]);
    timers.run();
    const again = FakeSocket.all[1];
    expect(again.url).toBe('ws://kelvra/api/sessions/s1/term');
    setSize({ cols: 90, rows: 30 });
    again.open();
    expect(JSON.parse(again.sent[0])).toEqual({ type: 'resize', cols: 90, rows: 30 });
    again.receive(bytes('linha 1\r\nlinha 2\r\n'));
    again.receive(bytes('linha 3\r\n'));
    expect(screen.join('')).toBe('linha 1\r\nlinha 2\r\nlinha 3\r\n');
    expect(states.at(-1)).toEqual(['open', 0]);
  });

  it('counts failed attempts while the server refuses, with growing delays', () => {
    const { ts, timers, states } = setup();
    ts.start();
    for (let i = 0; i < 3; i++) {
      FakeSocket.all[i].drop();
      timers.run();
    }
    expect(timers.delays).toEqual([500, 1000, 2000]);
    expect(states.filter(([s]) => s === 'retrying').map(([, n]) => n)).toEqual([1, 1, 2, 2, 3, 3]);
  });

  it('does not reconnect once stopped', () => {
    const { ts, timers, states } = setup();
    ts.start();
    FakeSocket.all[0].open();
    ts.stop();
    expect(FakeSocket.all[0].closed).toBe(true);
    expect(timers.count()).toBe(0);
    expect(states.at(-1)?.[0]).toBe('closed');
  });
});

// Lets the answers of `ended` arrive.
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('TerminalSocket asking whether the session ended', () => {
  it('stops for good when a refused connection belongs to an ended session', async () => {
    let asked = 0;
    const { ts, timers, states } = setup(async () => ++asked > 0);
    ts.start();
    FakeSocket.all[0].drop();
    await settle();
    expect(asked).toBe(1);
    expect(timers.count()).toBe(0);
    expect(states.at(-1)).toEqual(['ended', 0]);
    // Stopping afterwards (the page saw the end too) keeps the state.
    ts.stop();
    expect(states.at(-1)?.[0]).toBe('ended');
    expect(FakeSocket.all).toHaveLength(1);
  });

  it('retries while the session runs or while the question fails, and ends when the answer turns', async () => {
    const answers: (boolean | Error)[] = [false, new Error('Sem conexão com o servidor Kelvra.'), true];
    const { ts, timers, states } = setup(async () => {
      const a = answers.shift()!;
      if (a instanceof Error) throw a;
      return a;
    });
    ts.start();
    FakeSocket.all[0].open();
    FakeSocket.all[0].drop();
    await settle();
    expect(states.at(-1)).toEqual(['retrying', 1]);
    timers.run();
    FakeSocket.all[1].drop();
    await settle();
    expect(states.at(-1)).toEqual(['retrying', 2]);
    timers.run();
    FakeSocket.all[2].drop();
    await settle();
    expect(states.at(-1)).toEqual(['ended', 2]);
    expect(timers.count()).toBe(0);
    expect(FakeSocket.all).toHaveLength(3);
  });

  it('ignores an answer that arrives after the page stopped the socket', async () => {
    let answer: (v: boolean) => void = () => {};
    const { ts, timers, states } = setup(() => new Promise((r) => (answer = r)));
    ts.start();
    FakeSocket.all[0].drop();
    ts.stop();
    answer(false);
    await settle();
    expect(timers.count()).toBe(0);
    expect(FakeSocket.all).toHaveLength(1);
    expect(states.at(-1)?.[0]).toBe('closed');
  });
});
