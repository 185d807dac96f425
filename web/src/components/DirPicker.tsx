// Chooses directories under the user's home over GET /api/fs/dirs: folders
// are opened by name, climbed by breadcrumbs or the parent link, and added to
// the selection with their own button.
import { useEffect, useState } from 'preact/hooks';
import { listDirs, type DirListing } from '../api';
import { breadcrumbs, tildePath } from '../lib/paths';
import { ErrorBox, Loading } from './States';

export function DirPicker({
  selected,
  onChange,
  locked = [],
}: {
  selected: string[];
  onChange: (dirs: string[]) => void;
  // Directories already taken (shown as such, not selectable).
  locked?: string[];
}) {
  const [path, setPath] = useState<string | undefined>(undefined);
  const [listing, setListing] = useState<DirListing | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    setLoading(true);
    listDirs(path).then(
      (l) => {
        if (!live) return;
        setListing(l);
        setError(undefined);
        setLoading(false);
      },
      (e: Error) => {
        if (!live) return;
        setError(e.message);
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [path]);

  const toggle = (dir: string) =>
    onChange(selected.includes(dir) ? selected.filter((d) => d !== dir) : [...selected, dir]);
  const home = listing?.home ?? '';

  return (
    <div class="dirpicker">
      {listing && (
        <nav class="crumbs" aria-label="Caminho da pasta">
          {breadcrumbs(listing.path, listing.home).map((c, i, all) => (
            <span key={c.path}>
              {i > 0 && <span class="crumb-sep" aria-hidden="true">/</span>}
              {i === all.length - 1 ? (
                <span aria-current="location" class="crumb-current">
                  {c.label}
                </span>
              ) : (
                <button type="button" class="link-btn" onClick={() => setPath(c.path)}>
                  {c.label}
                </button>
              )}
            </span>
          ))}
        </nav>
      )}
      <div class="dirpicker-list" aria-busy={loading}>
        {loading && !listing && <Loading label="Lendo pastas…" />}
        {error && <ErrorBox message={error} onRetry={() => setPath(listing?.path ?? path)} />}
        {listing && (
          <ul aria-label="Pastas">
            {listing.parent && (
              <li class="dir-row">
                <button type="button" class="dir-open" onClick={() => setPath(listing.parent)}>
                  <span class="dir-icon" aria-hidden="true">↑</span> Pasta acima
                </button>
              </li>
            )}
            <li class="dir-row dir-here">
              <span class="dir-open dir-current">
                <span class="dir-icon" aria-hidden="true">●</span> Esta pasta ({tildePath(listing.path, home)})
              </span>
              <AddButton dir={listing.path} selected={selected} locked={locked} toggle={toggle} label="esta pasta" />
            </li>
            {listing.entries.map((e) => (
              <li class="dir-row" key={e.path}>
                <button type="button" class="dir-open" onClick={() => setPath(e.path)} aria-label={`Abrir ${e.name}`}>
                  <span class="dir-icon" aria-hidden="true">
                    <svg>
                      <use href="/icons.svg#i-projects" />
                    </svg>
                  </span> {e.name}
                </button>
                <AddButton dir={e.path} selected={selected} locked={locked} toggle={toggle} label={e.name} />
              </li>
            ))}
            {listing.entries.length === 0 && <li class="dir-empty muted">Nenhuma subpasta aqui.</li>}
          </ul>
        )}
      </div>
      <div class="dirpicker-selected">
        <h3 class="eyebrow">Diretórios escolhidos ({selected.length})</h3>
        {selected.length === 0 ? (
          <p class="muted small">Nenhum ainda. Use “Adicionar” ao lado de uma pasta.</p>
        ) : (
          <ul class="chips" aria-label="Diretórios escolhidos">
            {selected.map((d) => (
              <li class="chip" key={d}>
                <span title={d}>{tildePath(d, home)}</span>
                <button type="button" class="icon-btn" aria-label={`Remover ${d}`} onClick={() => toggle(d)}>
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

function AddButton({
  dir,
  selected,
  locked,
  toggle,
  label,
}: {
  dir: string;
  selected: string[];
  locked: string[];
  toggle: (d: string) => void;
  label: string;
}) {
  if (locked.includes(dir))
    return (
      <span class="small muted nowrap" aria-label={`${label} já está no projeto`}>
        Já no projeto
      </span>
    );
  const on = selected.includes(dir);
  return (
    <button
      type="button"
      class={`btn btn-small ${on ? 'btn-on' : ''}`}
      aria-pressed={on}
      aria-label={on ? `Remover ${label} da seleção` : `Adicionar ${label}`}
      onClick={() => toggle(dir)}
    >
      {on ? '✓ Adicionado' : 'Adicionar'}
    </button>
  );
}
