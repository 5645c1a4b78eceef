import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    pageDir: string;
  }
}

/**
 * Builds the page once into a temporary folder, the way the desktop build does; where the
 * test runner built it already for several suites (`HALVEXA_E2E_PAGE_DIR`), takes that.
 */
export default async function setup(project: TestProject) {
  const built = process.env.HALVEXA_E2E_PAGE_DIR;
  if (built) {
    project.provide("pageDir", built);
    return;
  }
  const ui = path.resolve(import.meta.dirname, "..");
  const outDir = await mkdtemp(path.join(os.tmpdir(), "halvexa-page-"));
  await promisify(execFile)(
    process.execPath,
    [path.join(ui, "node_modules/vite/bin/vite.js"), "build", "--outDir", outDir, "--logLevel", "error"],
    // The test runner's own NODE_ENV would give a development build; test what ships.
    { cwd: ui, env: { ...process.env, NODE_ENV: "production" } },
  );
  project.provide("pageDir", outDir);
  return async () => {
    await rm(outDir, { recursive: true, force: true });
  };
}
