// What a page is and what it is given: the pages and the components that
// frame them import these from here, not from the list of pages that imports
// them.
import type { FunctionComponent } from 'preact';

export interface PageProps {
  page: PageDef;
  // The part of the path below the page's own path, split into segments.
  rest: string[];
}

export interface PageDef {
  path: string;
  title: string;
  icon: string;
  blurb: string;
  component: FunctionComponent<PageProps>;
  // A page whose content does not exist yet: out of the menu, and its address
  // shows "page not found". Dropping the flag brings it back.
  hidden?: boolean;
}
