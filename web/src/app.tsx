import { useEffect, useRef, useState } from 'preact/hooks';
import { HeaderSearch } from './components/HeaderSearch';
import { HealthBadge } from './components/HealthBadge';
import { SecretApprovals } from './components/SecretApprovals';
import { EventNotices, NoticeArea } from './components/Notices';
import { ShortcutsHelp } from './components/ShortcutsHelp';
import { events } from './events';
import { useAccessDenied } from './lib/access';
import { focusFilterInput, installShortcuts } from './lib/shortcuts';
import { usePendingCount } from './lib/usePendingCount';
import { AccessDenied } from './pages/AccessDenied';
import { NotFound } from './pages/NotFound';
import { PAGES, pageFor, restOf } from './pages';
import { navigate, onLinkClick, usePath } from './router';
import './suggestions-nav.css';

export function App() {
  return useAccessDenied() ? <AccessDenied /> : <Shell />;
}

function Shell() {
  const path = usePath();
  const page = pageFor(path);
  const [menuOpen, setMenuOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  // Focuses the header's search box (set by HeaderSearch).
  const focusSearch = useRef<(() => boolean) | undefined>(undefined);
  const rest = page ? restOf(page, path) : [];
  // The terminal of a session takes the whole content area.
  const fullBleed = page?.path === '/sessoes' && rest.length > 0;

  useEffect(() => {
    events.start();
    return () => events.stop();
  }, []);

  useEffect(
    () =>
      installShortcuts(window, (action) => {
        switch (action) {
          case 'focus-search':
            return focusSearch.current?.() ?? false;
          // The page's own filter when it has one, else the search of everything.
          case 'focus-filter':
            return focusFilterInput(document) || (focusSearch.current?.() ?? false);
          case 'go-projects':
            navigate('/projetos');
            return true;
          case 'go-sessions':
            navigate('/sessoes');
            return true;
          case 'help':
            setHelpOpen(true);
            return true;
        }
      }),
    [],
  );

  // A new page starts at the top; when the control that was clicked is gone,
  // focus moves to the content so keyboard users stay in place.
  const firstPath = useRef(true);
  useEffect(() => {
    if (firstPath.current) {
      firstPath.current = false;
      return;
    }
    window.scrollTo(0, 0);
    if (!document.activeElement || document.activeElement === document.body)
      document.getElementById('main')?.focus({ preventScroll: true });
  }, [path]);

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
        <HeaderSearch control={focusSearch} />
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
                  {p.path === '/sugestoes' && <PendingBadge />}
                </a>
              </li>
            );
          })}
        </ul>
      </nav>
      <main id="main" class={`content ${fullBleed ? 'content-full' : ''}`} tabIndex={-1}>
        {page ? <page.component page={page} rest={rest} /> : <NotFound />}
      </main>
      <NoticeArea />
      <EventNotices />
      <SecretApprovals />
      {helpOpen && <ShortcutsHelp onClose={() => setHelpOpen(false)} />}
    </div>
  );
}

// The number of suggestions waiting for the user, next to "Sugestões".
function PendingBadge() {
  const { data: n } = usePendingCount();
  if (!n) return null;
  return (
    <span class="nav-count" data-testid="pending-count">
      {n}
      <span class="sr-only"> pendentes</span>
    </span>
  );
}
