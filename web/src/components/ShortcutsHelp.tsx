// The list of keyboard shortcuts, opened with "?".
import { SHORTCUT_GROUPS } from '../lib/shortcuts';
import { Dialog } from './Dialog';

// "Ctrl+K" as keys held together, "g p" as keys pressed one after the other.
function Keys({ keys }: { keys: string }) {
  const steps = keys.split(' ');
  return (
    <span class="keys">
      {steps.map((step, i) => (
        <span key={i}>
          {i > 0 && <span class="keys-then"> depois </span>}
          {step.split(/\+(?=.)/).map((k, j) => (
            <span key={j}>
              {j > 0 && '+'}
              <kbd>{k}</kbd>
            </span>
          ))}
        </span>
      ))}
    </span>
  );
}

export function ShortcutsHelp({ onClose }: { onClose: () => void }) {
  return (
    <Dialog title="Atalhos de teclado" onClose={onClose}>
      {SHORTCUT_GROUPS.map((g) => (
        <section key={g.title} class="shortcut-group" aria-label={g.title}>
          <h3>{g.title}</h3>
          <dl class="shortcut-list">
            {g.items.map((item) => (
              <div key={item.text}>
                <dt>
                  {item.keys.map((k, i) => (
                    <span key={k}>
                      {i > 0 && <span class="keys-or"> ou </span>}
                      <Keys keys={k} />
                    </span>
                  ))}
                </dt>
                <dd>{item.text}</dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
      <p class="hint">Os atalhos não valem enquanto você digita em um campo ou no terminal.</p>
    </Dialog>
  );
}
