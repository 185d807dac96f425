// A stand-in for the browser's WebSocket in unit tests: the test opens,
// feeds and drops each connection by hand.
export class FakeSocket {
  static all: FakeSocket[] = [];
  readyState = 0;
  binaryType = 'blob';
  sent: string[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onmessage: ((m: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;

  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  send(s: string) {
    this.sent.push(s);
  }
  close() {
    this.closed = true;
    this.drop();
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  receive(data: unknown) {
    this.onmessage?.({ data });
  }
  drop() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.();
  }
}

// Timers run by hand: `run()` fires every pending one in order.
export function manualTimers() {
  let pending: { fn: () => void; ms: number; id: number }[] = [];
  let next = 1;
  return {
    delays: [] as number[],
    setTimeout(fn: () => void, ms: number) {
      this.delays.push(ms);
      pending.push({ fn, ms, id: next });
      return next++;
    },
    clearTimeout(id: unknown) {
      pending = pending.filter((t) => t.id !== id);
    },
    run() {
      const now = pending;
      pending = [];
      now.forEach((t) => t.fn());
    },
    count: () => pending.length,
  };
}
