// The live event stream of /api/events, shared by every page: one WebSocket,
// reconnected with growing delays when it drops. Pages subscribe to event
// types; after a reconnect they are told to reload, since the server replays
// nothing that was missed. A stream the server refuses (no install token)
// stops for good instead of retrying.
import { useEffect, useRef, useState } from 'preact/hooks';
import { accessRefused } from './api';
import type { EventType, KEvent } from './eventCatalog';

export type { KEvent } from './eventCatalog';

export type StreamStatus = 'connecting' | 'open' | 'closed';

type Listener = (e: KEvent) => void;

// Delay before reconnect attempt `n` (0-based): doubles from 500 ms up to 15 s,
// with up to 20 % jitter so many tabs do not reconnect in lockstep.
export function backoffDelay(attempt: number, random: () => number = Math.random): number {
  const base = Math.min(15000, 500 * 2 ** Math.max(0, attempt));
  return Math.round(base * (1 + 0.2 * random()));
}

export interface StreamDeps {
  url: () => string;
  WebSocket: { new (url: string): WebSocket };
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (t: unknown) => void;
  random?: () => number;
  // Asked once each time a connection fails to open, since a browser shows a
  // handshake refused with 401 only as a failed connection, like a server
  // that is away. True stops the stream; the next attempt waits for the answer.
  refused?: () => Promise<boolean>;
}

export function createEventStream(deps: StreamDeps) {
  const listeners = new Set<Listener>();
  const statusListeners = new Set<(s: StreamStatus) => void>();
  const reconnectListeners = new Set<() => void>();
  let ws: WebSocket | undefined;
  let timer: unknown;
  let attempt = 0;
  let status: StreamStatus = 'closed';
  let everOpened = false;
  let started = false;
  // Bumped by start and stop, so that an answer about a refusal that arrives
  // after them is ignored.
  let run = 0;

  const setStatus = (s: StreamStatus) => {
    if (s === status) return;
    status = s;
    statusListeners.forEach((l) => l(s));
  };

  const dispatch = (raw: unknown) => {
    if (typeof raw !== 'string') return;
    let e: { type?: unknown; payload?: unknown };
    try {
      e = JSON.parse(raw);
    } catch {
      return;
    }
    if (!e || typeof e.type !== 'string') return;
    if (!e.payload || typeof e.payload !== 'object') e.payload = {};
    // A type outside the catalogue matches no constant and is ignored by every page.
    const ev = e as KEvent;
    listeners.forEach((l) => {
      try {
        l(ev);
      } catch (err) {
        console.error('evento', ev.type, err);
      }
    });
  };

  const retry = () => {
    timer = deps.setTimeout(connect, backoffDelay(attempt++, deps.random));
  };

  const connect = () => {
    timer = undefined;
    setStatus('connecting');
    const sock = new deps.WebSocket(deps.url());
    let opened = false;
    ws = sock;
    sock.onopen = () => {
      opened = true;
      attempt = 0;
      setStatus('open');
      if (everOpened) reconnectListeners.forEach((l) => l());
      everOpened = true;
    };
    sock.onmessage = (m: MessageEvent) => dispatch(m.data);
    sock.onclose = () => {
      if (ws !== sock) return;
      ws = undefined;
      setStatus('closed');
      if (!started) return;
      if (opened || !deps.refused) return retry();
      const mine = run;
      deps
        .refused()
        .catch(() => false)
        .then((refused) => {
          if (mine !== run) return;
          if (refused) started = false;
          else retry();
        });
    };
  };

  return {
    start() {
      if (started) return;
      started = true;
      run++;
      connect();
    },
    stop() {
      started = false;
      run++;
      if (timer !== undefined) deps.clearTimeout(timer);
      timer = undefined;
      const sock = ws;
      ws = undefined;
      sock?.close();
      setStatus('closed');
    },
    status: () => status,
    subscribe(l: Listener) {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
    onStatus(l: (s: StreamStatus) => void) {
      statusListeners.add(l);
      return () => void statusListeners.delete(l);
    },
    onReconnect(l: () => void) {
      reconnectListeners.add(l);
      return () => void reconnectListeners.delete(l);
    },
  };
}

export type EventStream = ReturnType<typeof createEventStream>;

export const events: EventStream = createEventStream({
  url: () => `${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}/api/events`,
  WebSocket: globalThis.WebSocket,
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (t) => window.clearTimeout(t as number),
  refused: accessRefused,
});

// Whether an event is of one of `types`.
export function isOneOf<T extends EventType>(e: KEvent, types: readonly T[]): e is KEvent<T> {
  return (types as readonly string[]).includes(e.type);
}

// Calls `handler` for every event of the given types while mounted.
export function useEvent<T extends EventType>(types: readonly T[], handler: (e: KEvent<T>) => void) {
  const ref = useRef(handler);
  ref.current = handler;
  const key = types.join(',');
  useEffect(() => events.subscribe((e) => isOneOf(e, types) && ref.current(e)), [key]);
}

// Calls `reload` when an event of the given types arrives (and `concerns` it,
// when given) and after the stream reconnects (events may have been missed meanwhile).
export function useLiveReload<T extends EventType>(
  types: readonly T[],
  reload: () => void,
  concerns: (e: KEvent<T>) => boolean = () => true,
) {
  const ref = useRef({ reload, concerns });
  ref.current = { reload, concerns };
  useEvent(types, (e) => ref.current.concerns(e) && ref.current.reload());
  useEffect(() => events.onReconnect(() => ref.current.reload()), []);
}

export function useStreamStatus(): StreamStatus {
  const [s, setS] = useState(events.status());
  useEffect(() => {
    setS(events.status());
    return events.onStatus(setS);
  }, []);
  return s;
}
