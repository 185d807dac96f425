// The WebSocket of one session's terminal: binary output in, JSON keystrokes
// and resizes out. After a dropped connection it reconnects with growing
// delays; the server then sends the recent output again, so the terminal is
// cleared before that replay is written. A browser shows a socket the server
// refused (404: the session no longer runs) only as a closed connection, so
// after each close the page is asked whether the session ended, and an ended
// one stops the retries for good.
import { backoffDelay } from '../events';

export type TermState = 'connecting' | 'open' | 'retrying' | 'closed' | 'ended';

export interface TermSink {
  reset(): void;
  write(data: Uint8Array): void;
  size(): { cols: number; rows: number };
}

export interface TermSocketDeps {
  WebSocket: { new (url: string): WebSocket };
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (t: unknown) => void;
  random?: () => number;
  // Whether the session has ended (true stops for good); a failed answer
  // counts as "not known", and the socket retries.
  ended?: () => Promise<boolean>;
}

export const stdinMessage = (data: string) => JSON.stringify({ type: 'stdin', data });
export const resizeMessage = (cols: number, rows: number) => JSON.stringify({ type: 'resize', cols, rows });

export class TerminalSocket {
  private ws: WebSocket | undefined;
  private timer: unknown;
  private attempt = 0;
  private stopped = false;
  private replayPending = false;
  // Bumped by start and stop, so that an answer about the session's end that
  // arrives after them is ignored.
  private run = 0;

  constructor(
    private readonly url: string,
    private readonly sink: TermSink,
    private readonly onState: (s: TermState, failedAttempts: number) => void,
    private readonly deps: TermSocketDeps,
  ) {}

  start() {
    this.stopped = false;
    this.run++;
    this.connect();
  }

  // Stops for good (page left, or the session ended).
  stop() {
    const already = this.stopped;
    this.stopped = true;
    this.run++;
    if (this.timer !== undefined) this.deps.clearTimeout(this.timer);
    this.timer = undefined;
    const ws = this.ws;
    this.ws = undefined;
    ws?.close();
    // A socket that found its session ended stays "ended".
    if (!already) this.onState('closed', this.attempt);
  }

  send(data: string) {
    if (this.ws?.readyState === 1) this.ws.send(stdinMessage(data));
  }

  resize(cols: number, rows: number) {
    if (this.ws?.readyState === 1) this.ws.send(resizeMessage(cols, rows));
  }

  private connect() {
    this.timer = undefined;
    this.onState(this.attempt === 0 ? 'connecting' : 'retrying', this.attempt);
    const ws = new this.deps.WebSocket(this.url);
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    this.replayPending = true;
    ws.onopen = () => {
      this.attempt = 0;
      this.onState('open', 0);
      const { cols, rows } = this.sink.size();
      ws.send(resizeMessage(cols, rows));
    };
    ws.onmessage = (m: MessageEvent) => {
      const data = typeof m.data === 'string' ? new TextEncoder().encode(m.data) : new Uint8Array(m.data as ArrayBuffer);
      if (this.replayPending) {
        this.replayPending = false;
        this.sink.reset();
      }
      this.sink.write(data);
    };
    ws.onclose = () => {
      if (this.ws !== ws || this.stopped) return;
      this.ws = undefined;
      if (!this.deps.ended) return this.retry();
      const mine = this.run;
      this.deps
        .ended()
        .catch(() => false)
        .then((ended) => {
          if (mine !== this.run || this.stopped) return;
          if (!ended) return this.retry();
          this.stopped = true;
          this.onState('ended', this.attempt);
        });
    };
  }

  private retry() {
    const delay = backoffDelay(this.attempt++, this.deps.random);
    this.onState('retrying', this.attempt);
    this.timer = this.deps.setTimeout(() => this.connect(), delay);
  }
}
