// Runs a function once after a burst of calls has settled: an import pass
// publishes one event per session, and a list should be read once for all.
export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (t: unknown) => void;
}

const windowTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (t) => globalThis.clearTimeout(t as number),
};

export interface Debounced {
  (): void;
  // Drops a call that is still waiting.
  cancel: () => void;
}

export function debounce(fn: () => void, ms: number, timers: Timers = windowTimers): Debounced {
  let timer: unknown;
  const call = (() => {
    if (timer !== undefined) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = undefined;
      fn();
    }, ms);
  }) as Debounced;
  call.cancel = () => {
    if (timer !== undefined) timers.clearTimeout(timer);
    timer = undefined;
  };
  return call;
}
