import { useEffect, useState } from 'preact/hooks';

// Milliseconds since `from`, ticking every second while `on`.
export function useElapsed(on: boolean, from: number): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const t = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(t);
  }, [on, from]);
  return Math.max(0, now - from);
}
