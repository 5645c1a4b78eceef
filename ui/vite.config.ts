import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";

// The program's version has one source, the VERSION file at the repository root.
const version = readFileSync(new URL("../VERSION", import.meta.url), "utf8").trim();

// `npm run build -- --outDir <dir>` lets the desktop build put the page into its own tree.
export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  define: { __APP_VERSION__: JSON.stringify(version) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every asset stays a file of its own, served by the host like the page.
    assetsInlineLimit: 0,
  },
  server: {
    // The shared link data lives at the repository root.
    fs: { allow: [".."] },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
