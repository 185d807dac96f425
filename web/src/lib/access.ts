// Whether the server has refused this browser for want of the install token
// (an answer 401). Once refused, the app shows only the page that tells how to
// get in; opening the address with the token reloads the page, and with it
// this state.
import { useEffect, useState } from 'preact/hooks';

export function createAccessGate() {
  let denied = false;
  const listeners = new Set<() => void>();
  return {
    denied: () => denied,
    deny() {
      if (denied) return;
      denied = true;
      listeners.forEach((l) => l());
    },
    onDenied(l: () => void) {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
  };
}

export type AccessGate = ReturnType<typeof createAccessGate>;

export const access: AccessGate = createAccessGate();

export function useAccessDenied(gate: AccessGate = access): boolean {
  const [denied, setDenied] = useState(gate.denied());
  useEffect(() => {
    setDenied(gate.denied());
    return gate.onDenied(() => setDenied(true));
  }, [gate]);
  return denied;
}
