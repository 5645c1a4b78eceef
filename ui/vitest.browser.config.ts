import { defineConfig } from "vitest/config";

// The browser suite: builds the page once, serves it under the host's policy and drives Chromium.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    globalSetup: ["e2e/globalSetup.ts"],
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
    // What a test polls for is drawn by a page that may share the machine with
    // builds: a poll waits most of a test's time, not vitest's one second.
    expect: { poll: { timeout: 20000 } },
  },
});
