import { describe, expect, it } from 'vitest';

// The imports between the app's own modules form no circle: a module that
// imports back from one that imports it (even a type, even lazily) ties the
// two together, and the order in which they load decides what each sees.

// Every module of web/src, as text.
const SOURCES = import.meta.glob<string>(['./**/*.ts', './**/*.tsx'], { query: '?raw', import: 'default', eager: true });

// The relative specifiers a module imports: static, re-exported, side effect or lazy.
export function importsOf(text: string): string[] {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const found: string[] = [];
  const forms = [
    /\b(?:import|export)\b[^'";]*?\bfrom\s*['"]([^'"]+)['"]/g,
    /\bimport\s*['"]([^'"]+)['"]/g,
    /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g,
  ];
  for (const form of forms) for (const m of code.matchAll(form)) if (m[1].startsWith('.')) found.push(m[1]);
  return found;
}

// "./pages/Chat.tsx" importing "../lib/x" -> "./lib/x".
function join(from: string, spec: string): string {
  const parts = from.split('/').slice(0, -1);
  for (const seg of spec.split('/')) {
    if (seg === '..') parts.pop();
    else if (seg !== '.') parts.push(seg);
  }
  return parts.join('/');
}

// The module a specifier names, as TypeScript's bundler resolution finds it; undefined for a non-module (CSS).
function resolve(from: string, spec: string, modules: Set<string>): string | undefined {
  const base = join(from, spec);
  const candidates = [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`];
  return candidates.find((c) => modules.has(c));
}

// Each circle as the list of modules around it, the first repeated at the end.
export function findCycles(sources: Record<string, string>): string[][] {
  const modules = new Set(Object.keys(sources));
  const edges = new Map<string, string[]>();
  for (const [file, text] of Object.entries(sources)) {
    const targets = importsOf(text)
      .map((spec) => resolve(file, spec, modules))
      .filter((t): t is string => t !== undefined);
    edges.set(file, [...new Set(targets)].sort());
  }
  const cycles: string[][] = [];
  const state = new Map<string, 'open' | 'done'>();
  const stack: string[] = [];
  const visit = (file: string) => {
    state.set(file, 'open');
    stack.push(file);
    for (const next of edges.get(file) ?? []) {
      const s = state.get(next);
      if (s === 'open') cycles.push([...stack.slice(stack.indexOf(next)), next]);
      else if (s === undefined) visit(next);
    }
    stack.pop();
    state.set(file, 'done');
  };
  for (const file of [...modules].sort()) if (!state.has(file)) visit(file);
  return cycles;
}

describe('imports', () => {
  it('finds every form of import and each circle', () => {
    const cases: { name: string; sources: Record<string, string>; cycles: string[][] }[] = [
      { name: 'a chain', sources: { './a.ts': "import { b } from './b';", './b.ts': 'export const b = 1;' }, cycles: [] },
      {
        name: 'a type imported back',
        sources: {
          './pages/index.ts': "import { P } from './P';\nexport interface Props { x: number }",
          './pages/P.tsx': "import type { Props } from './index';",
        },
        cycles: [['./pages/P.tsx', './pages/index.ts', './pages/P.tsx']],
      },
      {
        name: 'a lazy import, a folder index and a re-export',
        sources: {
          './app.tsx': "const L = lazy(() => import('./pages').then((m) => m.L));",
          './pages/index.ts': "export { x } from '../lib/x';",
          './lib/x.ts': "import {\n  y,\n} from '../app';",
        },
        cycles: [['./app.tsx', './pages/index.ts', './lib/x.ts', './app.tsx']],
      },
      {
        name: 'comments, styles and packages are no edges',
        sources: {
          './a.ts': "// import { b } from './b';\n/* import './b'; */\nimport './a.css';\nimport { h } from 'preact';",
          './b.ts': "import { a } from './a';",
        },
        cycles: [],
      },
    ];
    for (const c of cases) expect(findCycles(c.sources), c.name).toEqual(c.cycles);
  });

  it('web/src has no circle', () => {
    expect(Object.keys(SOURCES)).toContain('./pages/index.ts');
    expect(findCycles(SOURCES).map((c) => c.join(' -> '))).toEqual([]);
  });
});
