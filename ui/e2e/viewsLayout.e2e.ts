import { expectLayout } from "./layoutCheck";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, openPage, type StubPage } from "./harness";
import { browserSuite } from "./suite";
import { LONG_TITLE, historyItem, job, report, schedule, video, watched } from "./viewFixtures";

// The secondary views filled with long outside texts, in both languages and palettes, at the
// smallest and a common window size: no text may stick out or make a pane scroll sideways.
// With HALVEXA_SHOTS set to a folder, each case is also saved there as a picture.

const suite = browserSuite();
const shots = process.env.HALVEXA_SHOTS;

beforeAll(async () => {
  if (shots) await mkdir(shots, { recursive: true });
});

const LONG_PATH = `/home/user/${"very-long-folder-name/".repeat(8)}end`;
const missing = { installed: false, version: null, path: null };

const answers = {
  get_history: {
    value: [
      historyItem("h1", { title: LONG_TITLE, filePath: "/home/user/a.mp4" }),
      historyItem("h2", { status: "failed", url: "https://vimeo.com/1" }),
      historyItem("h3", { status: "cancelled", filePath: "/x" }),
    ],
  },
  list_watched_playlists: {
    value: [
      watched("A", { title: LONG_TITLE, outputDir: LONG_PATH, autoDownload: true }),
      watched("B", { paused: true, lastChecked: null }),
    ],
  },
  list_schedules: {
    value: [
      schedule("s1", {
        videos: [video("a", { playlistTitle: LONG_TITLE }), video("b", { playlistTitle: "Jazz" })],
      }),
      schedule("s2", { status: "running", format: "mp3" }),
      schedule("s3", { status: "cancelled", startsAt: "not a date" }),
    ],
  },
  get_diagnostics: {
    value: report({ ffmpeg: missing, internet: false, downloadDirectory: LONG_PATH, downloadDirectoryValid: false }),
  },
  get_binary_versions: {
    value: {
      appVersion: "1.2.0",
      ytdlp: missing,
      ffmpeg: { installed: true, version: "ffmpeg version 7.1", path: "/usr/bin/ffmpeg" },
      ffprobe: { installed: true, version: "ffprobe version 7.1", path: "/usr/bin/ffprobe" },
    },
  },
  update_ytdlp: { error: "offline" },
  app_check_update: {
    value: { available: true, current: "1.2.0", version: "1.3.0", notes: `Line one\n${LONG_TITLE}`, date: null },
  },
  save_settings: { error: `Could not use the shortcut CommandOrControl+Shift+D (another app may own it): ${"unavailable ".repeat(8)}` },
};

type Scene = [name: string, act: (stub: StubPage) => Promise<void>];

const go = (view: string) => async (stub: StubPage) => {
  await stub.page.locator(`nav button[data-view="${view}"]`).click();
};

const SCENES: Scene[] = [
  ["history", async (stub) => {
    await go("history")(stub);
    await stub.page.locator('[data-history="h3"]').waitFor();
  }],
  ["watch", async (stub) => {
    await go("watch")(stub);
    await stub.answer("set_watch_global_paused", { value: null });
    await stub.page.locator('[role="dialog"] footer button').first().click();
    await stub.answer("set_watch_paused", { error: `File system error: ${"denied ".repeat(10)}` });
    await stub.page.locator("[data-watch] button").nth(1).click();
    await stub.page.getByRole("alert").waitFor();
  }],
  ["unwatch", async (stub) => {
    await go("watch")(stub);
    await stub.page.locator("[data-watch] button").first().click();
    await stub.page.locator('[role="dialog"]').nth(1).waitFor();
  }],
  ["new-videos", async (stub) => {
    const videos = Array.from({ length: 20 }, (_, i) => video(`n${i}`, { title: i === 0 ? LONG_TITLE : `New ${i}` }));
    await expect.poll(() => stub.emit("watch://new", { playlist: watched("A", { title: LONG_TITLE }), videos, autoQueued: false })).toBe(1);
    await stub.page.getByRole("dialog").waitFor();
  }],
  ["schedules", async (stub) => {
    await go("schedule")(stub);
    await stub.page.locator('[data-schedule="s3"]').waitFor();
  }],
  ["schedules-unreadable", async (stub) => {
    await stub.answer("list_schedules", { error: `File system error: ${"Input/output error ".repeat(8)}(os error 5)` });
    await go("schedule")(stub);
    await stub.page.getByRole("alert").waitFor();
  }],
  ["settings", async (stub) => {
    await go("settings")(stub);
    await stub.page.locator('footer button').last().click();
    await stub.page.locator("[data-shortcut-failure]").waitFor();
  }],
  ["settings-end", async (stub) => {
    await go("settings")(stub);
    await stub.page.locator("[data-version]").last().scrollIntoViewIfNeeded();
  }],
  ["diagnostics", async (stub) => {
    await go("settings")(stub);
    await stub.page.getByRole("button", { name: /^(Diagnostics|Diagnóstico)$/ }).click();
    await stub.page.locator("[data-diagnostics-row]").first().waitFor();
  }],
  ["about", async (stub) => {
    await go("about")(stub);
    await stub.page.locator("[data-install-update]").waitFor();
    await stub.page.locator("[data-install-update]").click();
    await stub.emit("app-update://progress", { downloaded: 50, total: 200 });
    await stub.page.getByText("25%", { exact: false }).waitFor();
  }],
  ["about-unfinished-downloads", async (stub) => {
    await stub.answer("get_queue", { value: [job("q1", { status: "downloading" }), job("q2", { status: "paused" })] });
    await expect.poll(() => stub.emit("downloads://queued", null)).toBe(1);
    await expect.poll(() => stub.page.locator('nav button[data-view="downloads"]').innerText()).toContain("2");
    await go("about")(stub);
    await stub.page.locator("[data-install-update]").click();
    await stub.page.getByRole("alertdialog").waitFor();
  }],
];

const SIZES = [
  { width: 740, height: 480 },
  { width: 1280, height: 800 },
];

describe.each(["en", "pt"])("in %s", (language) => {
  describe.each(["dark", "light"])("the %s palette", (theme) => {
    describe.each(SIZES)("at $width x $height", (size) => {
      it.each(SCENES)("%s fits the window", async (name, act) => {
        const stub = await openPage(suite.browser, suite.url, {
          viewport: size,
          reducedMotion: "reduce",
          ready: "nav",
          answers: {
            ...answers,
            app_install_update: { value: null, hold: true },
            get_settings: { value: { ...DEFAULT_SETTINGS, theme, language, authMode: "browser" } },
          },
        });
        try {
          await act(stub);
          try {
            await expectLayout(
              stub.page,
              { clipped: '[data-pane="main"], [role="dialog"] > div, [role="dialog"] ul', panes: '[data-pane="main"]' },
              { documentScrolls: false, outside: [], overflowing: [] },
            );
          } finally {
            if (shots) {
              await stub.page.screenshot({ path: path.join(shots, `${name}-${language}-${theme}-${size.width}x${size.height}.png`) });
            }
          }
        } finally {
          await stub.close();
        }
      });
    });
  });
});
