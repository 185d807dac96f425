import { useEffect, useState } from 'preact/hooks';
import { HealthBadge } from './components/HealthBadge';
import { NotFound } from './pages/NotFound';
import { PAGES, pageFor } from './pages';
import { onLinkClick, usePath } from './router';

export function App() {
  const path = usePath();
  const page = pageFor(path);
  const [menuOpen, setMenuOpen] = useState(false);

  useEffect(() => {
    document.title = page ? `${page.title} · Kelvra` : 'Kelvra';
    setMenuOpen(false);
  }, [path]);

  return (
    <div class={`shell ${menuOpen ? 'menu-open' : ''}`}>
      <a class="skip" href="#main">
        Pular para o conteúdo
      </a>
      <header class="topbar">
        <button
          class="menu-toggle"
          aria-label="Abrir menu"
          aria-expanded={menuOpen}
          aria-controls="nav"
          onClick={() => setMenuOpen(!menuOpen)}
        >
          <svg aria-hidden="true"><use href="/icons.svg#i-menu" /></svg>
        </button>
        <a class="brand" href="/" onClick={(e) => onLinkClick(e as MouseEvent, '/')}>
          <img src="/favicon.svg" alt="" width="24" height="24" />
          Kelvra
        </a>
        <HealthBadge />
      </header>
      <nav id="nav" class="nav" aria-label="Navegação principal">
        <ul>
          {PAGES.map((p) => {
            const active = page === p;
            return (
              <li key={p.path}>
                <a
                  href={p.path}
                  aria-current={active ? 'page' : undefined}
                  class={active ? 'active' : ''}
                  onClick={(e) => onLinkClick(e as MouseEvent, p.path)}
                >
                  <svg aria-hidden="true"><use href={`/icons.svg#${p.icon}`} /></svg>
                  <span>{p.title}</span>
                </a>
              </li>
            );
          })}
        </ul>
      </nav>
      <main id="main" class="content" tabIndex={-1}>
        {page ? <page.component page={page} /> : <NotFound />}
      </main>
    </div>
  );
}
