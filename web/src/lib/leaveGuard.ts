// Guards against leaving a page with unsaved work: each guard returns the
// question to ask while it has something to lose, or undefined. The router
// asks them before it changes the page.

export type Guard = () => string | undefined;

export function createLeaveGuards(confirm: (question: string) => boolean) {
  const guards = new Set<Guard>();
  return {
    add(g: Guard) {
      guards.add(g);
      return () => void guards.delete(g);
    },
    // Whether leaving may go on: asks the first guard that objects (one
    // question is enough) and nothing when none does.
    mayLeave(): boolean {
      for (const g of guards) {
        const question = g();
        if (question) return confirm(question);
      }
      return true;
    },
    // The first objection, for the browser's own "leave page?" prompt.
    objection(): string | undefined {
      for (const g of guards) {
        const question = g();
        if (question) return question;
      }
      return undefined;
    },
  };
}

// Whether going from one address to another leaves the page: a change of
// query alone (a dialog opening, a filter) does not.
export function leavesPage(from: string, to: string): boolean {
  const path = (u: string) => new URL(u, 'http://x').pathname;
  return path(from) !== path(to);
}
