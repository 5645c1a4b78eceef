import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

// The policy the desktop host sends with every page file, read from the
// host's own configuration so the test server can never drift from it: the
// built page is checked under the rules it ships with.
const hostConfig = fileURLToPath(new URL("../../config/app_config.hpp", import.meta.url));

function hostPolicy(): string {
  const source = readFileSync(hostConfig, "utf8");
  const found = /kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)\s*;/.exec(source);
  if (!found) throw new Error(`no content security policy found in ${hostConfig}`);
  return [...found[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join("");
}

export const PAGE_CSP = hostPolicy();
