import { useEffect } from 'preact/hooks';

// The whole app when the server refuses this browser: without the install
// token nothing else would load, so this says how to get in.
export function AccessDenied() {
  useEffect(() => {
    document.title = 'Acesso não autorizado · Kelvra';
  }, []);
  return (
    <main class="access-denied" aria-labelledby="access-title">
      <div class="access-card">
        <div class="brand">
          <img src="/favicon.svg" alt="" width="24" height="24" />
          Kelvra
        </div>
        <h1 id="access-title">Acesso não autorizado</h1>
        <p class="access-lead">Abra o endereço com o token mostrado no terminal.</p>
        <p class="muted small">
          O Kelvra mostra esse endereço (<code>{location.origin}/?token=…</code>) ao iniciar; o token protege o
          servidor de outras páginas e de outros usuários da máquina. A página que ele abre sozinho ao iniciar
          entra uma única vez, no primeiro minuto.
        </p>
      </div>
    </main>
  );
}
