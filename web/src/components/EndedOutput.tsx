// The last output of an ended session (kept by the server, escape sequences
// and all) in a terminal that only shows it, so colours look as they did.
import { useEffect, useRef, useState } from 'preact/hooks';
import { sessionOutput } from '../api';
import '../sessions.css';
import { ErrorBox } from './States';

// Rows shown for an output of `text`: its lines, within limits; more scroll.
const rowsFor = (text: string) => Math.max(4, Math.min(30, text.split('\n').length + 1));

export function EndedOutput({ id }: { id: string }) {
  const host = useRef<HTMLDivElement>(null);
  const [output, setOutput] = useState<string | null | undefined>(undefined);
  const [error, setError] = useState<string | undefined>();

  useEffect(() => {
    const ac = new AbortController();
    setOutput(undefined);
    setError(undefined);
    sessionOutput(id, ac.signal).then(
      (out) => setOutput(out || null),
      (e: Error) => e.name !== 'AbortError' && setError(`Não foi possível ler a saída do terminal: ${e.message}`),
    );
    return () => ac.abort();
  }, [id]);

  useEffect(() => {
    if (!output) return;
    let disposed = false;
    let cleanup = () => {};
    import('../lib/xterm')
      .then(async ({ createTerminal }) => {
        if (disposed || !host.current) return;
        const { term, fit } = await createTerminal(host.current, { readOnly: true });
        if (disposed) {
          term.dispose();
          return;
        }
        // No cursor: nothing can be typed here.
        term.write(output + '\x1b[?25l');
        const ro = new ResizeObserver(() => {
          try {
            fit.fit();
          } catch {
            // The host may be detached while the page changes.
          }
        });
        ro.observe(host.current);
        cleanup = () => {
          ro.disconnect();
          term.dispose();
        };
      })
      .catch((e: Error) => setError(`Não foi possível carregar o terminal: ${e.message}`));
    return () => {
      disposed = true;
      cleanup();
    };
  }, [output]);

  if (error) return <ErrorBox message={error} />;
  if (!output) return null;
  return (
    <section class="panel ended-output" aria-labelledby="ended-output-title">
      <h2 id="ended-output-title">Última saída do terminal</h2>
      <div
        class="term-output-host"
        style={{ '--rows': rowsFor(output) }}
        ref={host}
        data-testid="terminal-output"
        data-terminal
        aria-label="Última saída do terminal"
      />
    </section>
  );
}
