import { beforeEach, describe, expect, it, vi } from 'vitest';
import { EV, type KEvent } from './eventCatalog';
import { backoffDelay, createEventStream, isOneOf } from './events';
import { FakeSocket, manualTimers } from './lib/fakeSocket';

function stream(refused?: () => Promise<boolean>) {
  const timers = manualTimers();
  const s = createEventStream({
    url: () => 'ws://kelvra/api/events',
    WebSocket: FakeSocket as unknown as { new (url: string): WebSocket },
    setTimeout: (fn, ms) => timers.setTimeout(fn, ms),
    clearTimeout: (t) => timers.clearTimeout(t),
    random: () => 0,
    refused,
  });
  return { s, timers };
}

// A refusal check whose answers the test gives one by one.
function manualCheck() {
  const pending: ((v: boolean | Error) => void)[] = [];
  const check = () =>
    new Promise<boolean>((res, rej) => pending.push((v) => (v instanceof Error ? rej(v) : res(v))));
  return {
    check,
    asked: () => pending.length,
    async answer(v: boolean | Error) {
      pending.shift()!(v);
      await new Promise((r) => setTimeout(r, 0));
    },
  };
}

beforeEach(() => {
  FakeSocket.all = [];
});

describe('backoffDelay', () => {
  it('doubles from half a second up to fifteen seconds', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 10].map((n) => backoffDelay(n, () => 0))).toEqual([
      500, 1000, 2000, 4000, 8000, 15000, 15000, 15000,
    ]);
  });
  it('adds at most 20 % of jitter', () => {
    expect(backoffDelay(2, () => 0.999)).toBeLessThanOrEqual(2400);
    expect(backoffDelay(2, () => 0.5)).toBe(2200);
  });
});

describe('event stream', () => {
  it('delivers each text message as an event to every subscriber', () => {
    const { s } = stream();
    const a: KEvent[] = [];
    const b: KEvent[] = [];
    s.subscribe((e) => a.push(e));
    const unsub = s.subscribe((e) => b.push(e));
    s.start();
    const ws = FakeSocket.all[0];
    expect(ws.url).toBe('ws://kelvra/api/events');
    ws.open();
    ws.receive('{"type":"session.ended","payload":{"id":"s1"}}\n');
    unsub();
    ws.receive('{"type":"session.started","payload":{"id":"s2","project_id":""}}');
    expect(a.map((e) => e.type)).toEqual(['session.ended', 'session.started']);
    expect(a[0].payload).toEqual({ id: 's1' });
    expect(b.map((e) => e.type)).toEqual(['session.ended']);
  });

  it('ignores messages that are not events, and survives a throwing subscriber', () => {
    const { s } = stream();
    const got: string[] = [];
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    s.subscribe(() => {
      throw new Error('boom');
    });
    s.subscribe((e) => got.push(e.type));
    s.start();
    const ws = FakeSocket.all[0];
    ws.open();
    ws.receive('not json');
    ws.receive('{"payload":{}}');
    ws.receive(new ArrayBuffer(2));
    ws.receive('{"type":"sweep.started","payload":null}');
    expect(got).toEqual(['sweep.started']);
    expect(logged).toHaveBeenCalledTimes(1);
    logged.mockRestore();
  });

  it('reconnects with growing delays, resets them once connected, and asks pages to reload', () => {
    const { s, timers } = stream();
    const statuses: string[] = [];
    let reloads = 0;
    s.onStatus((st) => statuses.push(st));
    s.onReconnect(() => reloads++);
    s.start();
    FakeSocket.all[0].open();
    expect(reloads).toBe(0);

    FakeSocket.all[0].drop();
    expect(timers.delays).toEqual([500]);
    timers.run();
    FakeSocket.all[1].drop(); // refused while the server is away
    expect(timers.delays).toEqual([500, 1000]);
    timers.run();
    FakeSocket.all[2].open();
    expect(reloads).toBe(1);
    FakeSocket.all[2].drop();
    expect(timers.delays).toEqual([500, 1000, 500]);
    expect(statuses).toEqual(['connecting', 'open', 'closed', 'connecting', 'closed', 'connecting', 'open', 'closed']);
  });

  it('stops for good: no reconnect after stop', () => {
    const { s, timers } = stream();
    s.start();
    FakeSocket.all[0].open();
    s.stop();
    expect(FakeSocket.all[0].closed).toBe(true);
    expect(timers.count()).toBe(0);
    expect(FakeSocket.all).toHaveLength(1);
    expect(s.status()).toBe('closed');
  });
});

describe('event stream refused by the server', () => {
  it('asks once per failed opening and stops for good when refused', async () => {
    const c = manualCheck();
    const { s, timers } = stream(c.check);
    s.start();
    FakeSocket.all[0].drop();
    expect(c.asked()).toBe(1);
    expect(timers.count()).toBe(0); // no attempt before the answer
    await c.answer(true);
    expect(timers.count()).toBe(0);
    expect(FakeSocket.all).toHaveLength(1);
    expect(s.status()).toBe('closed');
  });

  it('keeps reconnecting while the server is merely away, or the check itself fails', async () => {
    const c = manualCheck();
    const { s, timers } = stream(c.check);
    s.start();
    FakeSocket.all[0].drop();
    await c.answer(false);
    expect(timers.delays).toEqual([500]);
    timers.run();
    FakeSocket.all[1].drop();
    await c.answer(new Error('rede'));
    expect(timers.delays).toEqual([500, 1000]);
    timers.run();
    FakeSocket.all[2].open();
    expect(s.status()).toBe('open');
    expect(c.asked()).toBe(0);
  });

  it('does not ask when an open stream drops; the failed reconnect asks', async () => {
    const c = manualCheck();
    const { s, timers } = stream(c.check);
    s.start();
    FakeSocket.all[0].open();
    FakeSocket.all[0].drop();
    expect(c.asked()).toBe(0);
    expect(timers.delays).toEqual([500]);
    timers.run();
    FakeSocket.all[1].drop(); // the restarted server refuses the old cookie
    expect(c.asked()).toBe(1);
    await c.answer(true);
    expect(timers.count()).toBe(0);
  });

  it('ignores an answer that arrives after stop, or after a restart', async () => {
    const c = manualCheck();
    const { s, timers } = stream(c.check);
    s.start();
    FakeSocket.all[0].drop();
    s.stop();
    await c.answer(false);
    expect(timers.count()).toBe(0);

    s.start();
    FakeSocket.all[1].drop();
    s.stop();
    s.start();
    await c.answer(true); // about the previous run
    FakeSocket.all[2].open();
    expect(s.status()).toBe('open');
  });
});

describe('isOneOf', () => {
  const ev = (type: string) => ({ type, payload: {} }) as KEvent;
  it('matches whole types only', () => {
    expect(isOneOf(ev('session.ended'), [EV.sessionStarted, EV.sessionEnded])).toBe(true);
    expect(isOneOf(ev('session.context'), [EV.sessionContextHigh])).toBe(false);
    expect(isOneOf(ev('session.context_high'), [EV.sessionContext])).toBe(false);
    expect(isOneOf(ev('skill.saved.extra'), [EV.skillSaved])).toBe(false);
    expect(isOneOf(ev('sessão.nova'), [])).toBe(false);
  });
});
