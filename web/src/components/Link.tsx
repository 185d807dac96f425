// An in-app link: navigates without reloading the page.
import type { ComponentChildren, JSX } from 'preact';
import { onLinkClick } from '../router';

export function Link({
  href,
  children,
  ...rest
}: { href: string; children: ComponentChildren } & Omit<JSX.HTMLAttributes<HTMLAnchorElement>, 'href' | 'onClick'>) {
  return (
    <a href={href} onClick={(e) => onLinkClick(e as MouseEvent, href)} {...rest}>
      {children}
    </a>
  );
}
