import { defineConfig } from "vitest/config";

// The browser suite: builds the page once, serves it under the host's policy and drives Chromium.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    globalSetup: ["e2e/globalSetup.ts"],
    // Each step of a test waits for what it polls under a bound of its own; a test as a whole
    // may take dozens of them (a clock run in 31 beats, a queue scrolled through fifty places),
    // which a busy machine draws at a fraction of its quiet pace.
    testTimeout: 120000,
    hookTimeout: 60000,
    fileParallelism: false,
    // What a test polls for is drawn by a page that may share the machine with
    // builds: a poll waits most of a test's time, not vitest's one second.
    expect: { poll: { timeout: 20000 } },
  },
});
