import { expectLayout } from "./layoutCheck";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, openPage, type StubPage } from "./harness";
import { browserSuite } from "./suite";
import type { DownloadJob } from "../src/bridge";
import { example } from "../src/test/records";

// Every view at the smallest and a common window size, in both palettes: nothing may stick
// out of the window or make the document scroll. With HALVEXA_SHOTS set to a folder, each
// case is also saved there as a picture to look at.

const suite = browserSuite();
const shots = process.env.HALVEXA_SHOTS;

beforeAll(async () => {
  if (shots) await mkdir(shots, { recursive: true });
});

const LONG = "A very long title that goes on and on ".repeat(6).trim();

const task = (id: string, title: string, extra: Partial<DownloadJob> = {}): DownloadJob => ({
  ...example("DownloadJob"),
  id,
  videoId: id,
  url: `https://www.youtube.com/watch?v=${id}`,
  title,
  duration: 200,
  status: "downloading",
  progress: 37,
  speed: 1_500_000,
  eta: 20,
  downloadedBytes: 1,
  totalBytes: 2,
  ...extra,
});

const answers = {
  get_queue: {
    value: [
      task("a", LONG),
      task("b", "Short one", { status: "failed", error: `ERROR: ${"unreadable-token-".repeat(12)}` }),
      task("c", "Queued next", { status: "queued", progress: 0, speed: null }),
    ],
  },
  list_schedules: {
    value: [
      { id: "s", startsAt: "2026-03-03T10:00:00+01:00", format: "mp4", quality: "1080", videos: [], status: "pending", createdAt: "x" },
    ],
  },
  get_history: {
    value: Array.from({ length: 14 }, (_, i) => ({
      id: `h${i}`,
      title: i === 0 ? LONG : `Saved video ${i}`,
      url: "https://youtu.be/x",
      date: "2026-03-01T09:15:42+01:00",
      status: "completed",
      filePath: null,
      thumbnail: null,
    })),
  },
  app_check_update: { value: { available: true, current: "1.2.0", version: "1.3.0", notes: null, date: null } },
};

type Scene = [name: string, act: (stub: StubPage) => Promise<void>];

/** Opens a view and waits for the part of it that comes from the core's answers. */
const go = (view: string, shown: string) => async (stub: StubPage) => {
  await stub.page.locator(`nav button[data-view="${view}"]`).click();
  await stub.page.locator(`[data-pane="main"][data-view="${view}"] ${shown}`).first().waitFor({ state: "attached" });
};

const SCENES: Scene[] = [
  ["home", async (stub) => {
    await stub.page.locator("textarea").fill("https://www.youtube.com/watch?v=abc\nhttps://vimeo.com/1");
    await stub.emit("app://notice", { title: "Download completed", body: LONG });
    await stub.page.locator("[data-toast]").waitFor();
  }],
  ["downloads", go("downloads", '[data-task="c"]')],
  ["history", go("history", '[data-history="h13"]')],
  ["schedule", go("schedule", '[data-schedule="s"]')],
  ["watch", go("watch", "*")],
  ["tools", go("tools", "[data-tool]")],
  ["settings", go("settings", '[data-version="ffmpeg"]')],
  ["about", go("about", "[data-install-update]")],
  ["rights", async (stub) => {
    await stub.page.locator("textarea").fill("https://vimeo.com/1");
    await stub.page.getByRole("button", { name: "Analyze" }).click();
    await stub.page.getByRole("dialog").waitFor();
  }],
];

const SIZES = [
  { width: 740, height: 480 },
  { width: 1280, height: 800 },
];

describe.each(["dark", "light"])("the %s palette", (theme) => {
  describe.each(SIZES)("at $width x $height", (size) => {
    it.each(SCENES)("%s fits the window", async (name, act) => {
      const stub = await openPage(suite.browser, suite.url, {
        viewport: size,
        reducedMotion: "reduce",
        // The update check is the last answer of the start-up; its banner shows on every view
        // but the one about the program.
        ready: "[data-update-banner]",
        answers: { ...answers, get_settings: { value: { ...DEFAULT_SETTINGS, theme } } },
      });
      try {
        await act(stub);
        try {
          await expectLayout(
            stub.page,
            { clipped: '[data-pane="main"], [role="dialog"] > div', panes: '[data-pane="main"], [role="dialog"] > div' },
            { documentScrolls: false, navScrolls: false, sideways: false, outside: [] },
          );
        } finally {
          if (shots) {
            await stub.page.screenshot({ path: path.join(shots, `${name}-${theme}-${size.width}x${size.height}.png`) });
          }
        }
      } finally {
        await stub.close();
      }
    });
  });
});

describe.each(SIZES)("the loading screen at $width x $height", (size) => {
  it.each<[string, Record<string, unknown>]>([
    ["loading", { value: DEFAULT_SETTINGS, hold: true }],
    ["failed", { error: `File system error: ${"no-such-folder/".repeat(20)}` }],
  ])("%s fits the window", async (name, reply) => {
    const stub = await openPage(suite.browser, suite.url, {
      viewport: size,
      ready: "[data-loading]",
      answers: { get_settings: reply },
    });
    try {
      if (name === "failed") await stub.page.getByRole("button", { name: "Retry" }).waitFor();
      if (shots) await stub.page.screenshot({ path: path.join(shots, `${name}-${size.width}x${size.height}.png`) });
      // The screen may still be settling (a text wrapped, a box grown to it) when it appears.
      const fits = () =>
        stub.page.evaluate(() =>
          [...document.querySelectorAll("#root *")].every((el) => {
            const r = el.getBoundingClientRect();
            return r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight;
          }),
        );
      await expect.poll(fits).toBe(true);
    } finally {
      await stub.close();
    }
  });
});
