import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

// The page's floors. A file imports only from its own floor or the floors below it, and no
// chain of imports comes back to where it started. Type-only and lazy imports count like the
// others: a type names the file it comes from, and a lazy import still ties the two together.
//
//   floor  holds                                       what it is
//   0      bridge/ texts/ links/ test/ version.ts      the core's commands and records, the
//          firstView.ts                                texts, link reading; no React state
//   1      state/                                      one store per concern, the actions
//                                                      that write them, job-status predicates
//   2      components/                                 widgets that know no concern
//   3      pages/                                      the views and dialogs; they read the
//                                                      stores they are given
//   4      shell/                                      layout and routing: the root lays out
//                                                      the views and hands events to stores
//   5      main.tsx                                    the entry point
const FLOORS: ReadonlyArray<readonly [floor: number, places: readonly string[]]> = [
  [0, ["bridge/", "texts/", "links/", "test/", "version.ts", "version.test.ts", "firstView.ts", "floors.test.ts"]],
  [1, ["state/"]],
  [2, ["components/"]],
  [3, ["pages/"]],
  [4, ["shell/"]],
  [5, ["main.tsx"]],
];

const SRC = dirname(fileURLToPath(import.meta.url));
const SOURCE = /\.tsx?$/;

/** The file's path under `src/`, with forward slashes. */
const name = (path: string) => relative(SRC, path).split(sep).join("/");

function floorOf(file: string): number | null {
  for (const [floor, places] of FLOORS) {
    if (places.some((place) => (place.endsWith("/") ? file.startsWith(place) : file === place))) return floor;
  }
  return null;
}

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((entry) => {
    const path = join(dir, entry);
    if (statSync(path).isDirectory()) return sources(path);
    return SOURCE.test(entry) ? [path] : [];
  });
}

/** The source file a relative import names, or null when it names no TypeScript file. */
function target(from: string, spec: string): string | null | undefined {
  const base = resolve(dirname(from), spec);
  const candidates = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")];
  const found = candidates.find((path) => existsSync(path) && statSync(path).isFile());
  if (found === undefined) return undefined;
  return SOURCE.test(found) ? found : null;
}

interface Graph {
  files: string[];
  edges: Map<string, string[]>;
  unresolved: string[];
}

/** Every file's relative imports (static, re-exports, type-only and `import()`), by file. */
function readGraph(): Graph {
  const paths = sources(SRC);
  const edges = new Map<string, string[]>();
  const unresolved: string[] = [];
  for (const path of paths) {
    const from = name(path);
    const imported = ts.preProcessFile(readFileSync(path, "utf8"), true, true).importedFiles;
    const to: string[] = [];
    for (const { fileName: spec } of imported) {
      if (!spec.startsWith(".")) continue;
      const found = target(path, spec);
      if (found === undefined) unresolved.push(`${from} -> ${spec}`);
      else if (found !== null && found.startsWith(SRC + sep)) to.push(name(found));
    }
    edges.set(from, [...new Set(to)]);
  }
  return { files: paths.map(name).sort(), edges, unresolved };
}

/** Each circle once, as the files around it, the first repeated at the end. */
function circles(edges: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, "open" | "done">();
  const stack: string[] = [];
  const visit = (file: string) => {
    state.set(file, "open");
    stack.push(file);
    for (const next of edges.get(file) ?? []) {
      const seen = state.get(next);
      if (seen === "open") found.push([...stack.slice(stack.indexOf(next)), next]);
      else if (seen === undefined) visit(next);
    }
    stack.pop();
    state.set(file, "done");
  };
  for (const file of [...edges.keys()].sort()) if (!state.has(file)) visit(file);
  return found;
}

describe("the page's floors", () => {
  const graph = readGraph();

  it("reads every kind of import", () => {
    // One of each kind the rule counts, so that a reader that misses one fails here.
    const kinds: Array<[string, string, string]> = [
      ["static", "shell/AppShell.tsx", "pages/HomePage.tsx"],
      ["lazy", "shell/views.ts", "pages/DownloadsPage.tsx"],
      ["type-only", "pages/AboutPage.tsx", "state/updates.ts"],
      ["through an index", "state/queue.ts", "bridge/index.ts"],
    ];
    for (const [kind, from, to] of kinds) expect(graph.edges.get(from), `${kind}: ${from} -> ${to}`).toContain(to);
    expect(graph.unresolved).toEqual([]);
  });

  it("places every file on a floor", () => {
    expect(graph.files.filter((file) => floorOf(file) === null)).toEqual([]);
  });

  it("has no import from a floor up to one above it", () => {
    const upward: string[] = [];
    for (const [from, targets] of graph.edges) {
      for (const to of targets) {
        const a = floorOf(from)!;
        const b = floorOf(to)!;
        if (b > a) upward.push(`${from} (floor ${a}) -> ${to} (floor ${b})`);
      }
    }
    expect(upward).toEqual([]);
  });

  it("has no import circle", () => {
    expect(circles(graph.edges).map((circle) => circle.join(" -> "))).toEqual([]);
  });
});
