// A form's action: busy while it runs, the API's message when it fails.
import { useState } from 'preact/hooks';

export interface Action {
  busy: boolean;
  error: string | undefined;
  setError: (e: string | undefined) => void;
  run: (action: () => Promise<unknown>) => Promise<void>;
}

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>();
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(undefined);
    try {
      await action();
    } catch (err) {
      setError((err as Error).message || String(err));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}
