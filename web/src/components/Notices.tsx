// The notice area, and the bridge that turns stream events into notices.
import { useEffect } from 'preact/hooks';
import { EV } from '../eventCatalog';
import { events } from '../events';
import { importedNotice, noticeFor } from '../lib/eventNotices';
import { dismiss, isOnPage, notify, useNotices } from '../lib/notices';
import { isRoutable } from '../pages/index';
import { onLinkClick } from '../router';

export function NoticeArea() {
  const list = useNotices();
  return (
    <div class="notices" role="region" aria-label="Avisos">
      <div aria-live="polite" aria-relevant="additions">
        {list.map((n) => (
          <div key={n.id} class={`notice notice-${n.kind}`} role={n.kind === 'error' ? 'alert' : 'status'}>
            <div class="notice-body">
              <strong>{n.title}</strong>
              {n.text && <p>{n.text}</p>}
              {n.link && (
                <a
                  href={n.link.href}
                  onClick={(e) => {
                    onLinkClick(e as MouseEvent, n.link!.href);
                    dismiss(n.id);
                  }}
                >
                  {n.link.label}
                </a>
              )}
            </div>
            <button class="icon-btn" aria-label="Fechar aviso" onClick={() => dismiss(n.id)}>
              ×
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}

// Mounted once: shows a notice for every event the user should see.
export function EventNotices() {
  useEffect(() => {
    let imported = 0;
    let timer: number | undefined;
    return events.subscribe((e) => {
      if (e.type === EV.sessionImported) {
        imported++;
        window.clearTimeout(timer);
        timer = window.setTimeout(() => {
          notify(importedNotice(imported));
          imported = 0;
        }, 1500);
        return;
      }
      const n = noticeFor(e);
      if (!n) return;
      // The page the notice points to (or one below it) already shows the news itself.
      const shownOn = n.shownOn ?? n.link?.href;
      if (shownOn && isOnPage(location.pathname, shownOn)) return;
      delete n.shownOn;
      // A page that is not in this version yet gets no link.
      if (n.link && !isRoutable(n.link.href)) delete n.link;
      notify(n);
    });
  }, []);
  return null;
}
