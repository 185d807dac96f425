// "Importar agora": asks for an import pass of the CLIs' sessions; the pass
// runs in the background and its events update the pages that show it.
import { startImport } from '../api';
import { notify } from '../lib/notices';
import { useAction } from '../lib/useAction';

export function ImportNowButton({ primary = false, running = false }: { primary?: boolean; running?: boolean }) {
  const { busy, error, run } = useAction();
  const click = () =>
    run(async () => {
      await startImport();
      notify({ kind: 'ok', title: 'Importação iniciada', text: 'As sessões novas das CLIs aparecem assim que forem lidas.' });
    });
  return (
    <>
      <button type="button" class={`btn ${primary ? 'btn-primary' : ''}`} disabled={busy || running} onClick={click}>
        {running ? 'Importando…' : busy ? 'Pedindo…' : 'Importar agora'}
      </button>
      {error && (
        <span class="error-text small" role="alert">
          Não foi possível importar: {error}
        </span>
      )}
    </>
  );
}
