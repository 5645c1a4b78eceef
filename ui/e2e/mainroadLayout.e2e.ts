import { expectLayout } from "./layoutCheck";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { beforeAll, describe, it } from "vitest";
import { DEFAULT_SETTINGS, openPage, type StubPage } from "./harness";
import { browserSuite } from "./suite";
import type { DownloadJob, VideoItem } from "../src/bridge";
import { example } from "../src/test/records";

// The home page, the selection dialog and the downloads page at their fullest, at the
// smallest and a common window size in both palettes: nothing may stick out of the window or
// scroll sideways. With HALVEXA_SHOTS set to a folder, each case is saved there as a picture.

const suite = browserSuite();
const shots = process.env.HALVEXA_SHOTS;

beforeAll(async () => {
  if (shots) await mkdir(shots, { recursive: true });
});

const LONG = "A very long title that goes on and on ".repeat(6).trim();
const TRACKS = [
  { code: "en", name: "English (original)" },
  { code: "pt", name: "Português" },
];

const video = (id: string, extra: Partial<VideoItem> = {}): VideoItem => ({
  ...example("VideoItem"),
  id,
  url: `https://www.youtube.com/watch?v=${id}`,
  title: `Video ${id}`,
  duration: 3725,
  uploader: "A channel with a name",
  webpageUrl: `https://www.youtube.com/watch?v=${id}`,
  availableQualities: [1080, 2160],
  selected: true,
  ...extra,
});

const job = (id: string, title: string, extra: Partial<DownloadJob> = {}): DownloadJob => ({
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
  downloadedBytes: 12_000_000,
  totalBytes: 40_000_000,
  ...extra,
});

const grouped = [
  video("g1", { title: LONG, playlistId: "PL1", playlistTitle: LONG, playlistIndex: 1 }),
  video("g2", { playlistId: "PL1", playlistTitle: LONG, playlistIndex: 2, audioLanguages: TRACKS }),
  video("g3", { playlistId: "PL1", playlistTitle: LONG, playlistIndex: 3, available: false, unavailableReason: "Private video" }),
  video("g4", { playlistId: "PL2", playlistTitle: "Second", playlistIndex: 1 }),
  video("g5"),
];

const answers = {
  get_queue: {
    value: [
      job("a", LONG),
      job("b", "Merging one", { status: "merging", progress: 100 }),
      job("c", "Failed one", {
        status: "failed",
        error: `ERROR: ${"unreadable-token-".repeat(12)}`,
        technicalDetails: "line one\n".repeat(20),
      }),
      job("d", "Lower quality", { status: "completed", error: "Only 720p was available", outputPath: "/d/x.mp4" }),
      job("e", "Paused one", { status: "paused", format: "mp3" }),
      job("f", "Queued next", { status: "queued", progress: 0, speed: null }),
    ],
  },
  get_binary_versions: {
    value: {
      appVersion: "1.2.0",
      ytdlp: { installed: false, version: null, path: null },
      ffmpeg: { installed: true, version: "1", path: "/f" },
      ffprobe: { installed: true, version: "1", path: "/p" },
    },
  },
  update_ytdlp: { error: "offline" },
  get_download_stats: { value: { files: 12, bytes: 3_500_000_000 } },
  probe_audio_languages: { value: [] },
  save_settings: { value: DEFAULT_SETTINGS },
};

type Scene = [name: string, act: (stub: StubPage) => Promise<void>];

async function analyzeInto(stub: StubPage, videos: unknown[]) {
  await stub.answer("analyze_urls", { value: { videos, playlists: [], invalidUrls: ["x"], warnings: [] } });
  await stub.page.locator("textarea").fill("https://www.youtube.com/playlist?list=PL1");
  await stub.page.getByRole("button", { name: "Analyze", exact: true }).click();
  await stub.page.getByRole("dialog", { name: "Download", exact: true }).waitFor();
}

const SCENES: Scene[] = [
  ["home-full", async (stub) => {
    const page = stub.page;
    await page.locator("textarea").fill("  ");
    await page.locator("textarea").press("Enter");
    await page.locator("textarea").fill(
      "https://www.youtube.com/watch?v=abc\nhttps://vimeo.com/1\nhttps://www.tiktok.com/@a/video/1\nhttps://x.com/a/status/1\nhttps://www.instagram.com/p/x\nhttps://www.facebook.com/watch?v=1",
    );
    await page.getByRole("button", { name: "Advanced options" }).click();
    await page.getByText("12 files saved", { exact: false }).waitFor();
  }],
  ["downloads-full", async (stub) => {
    const page = stub.page;
    await page.locator('nav button[data-view="downloads"]').click();
    await page.locator('[data-task="c"]').getByRole("button", { name: "View technical details" }).click();
    // The menu closes when its pane scrolls. The pane is scrolled to the button before the
    // press, and its scroll event is sent with the next frame, so the press waits for that.
    const actions = page.locator('[data-task="a"]').getByRole("button", { name: "Actions" });
    await actions.scrollIntoViewIfNeeded();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
    await actions.click();
    await page.getByRole("menu").waitFor();
  }],
  ["selection-grouped", async (stub) => {
    await analyzeInto(stub, grouped);
    const box = stub.page.getByRole("dialog", { name: "Download", exact: true });
    await box.getByRole("button", { name: "Create playlist link" }).click();
    await box.getByLabel("Start at").fill("");
    await box.getByRole("button", { name: /^Schedule/ }).click();
    await box.getByText("Choose a future date and time.").waitFor();
  }],
  ["selection-long", async (stub) => {
    await analyzeInto(
      stub,
      Array.from({ length: 500 }, (_, i) =>
        video(`l${i}`, { title: i % 3 === 0 ? LONG : `Video ${i}`, playlistId: "PLL", playlistTitle: "Long", playlistIndex: i + 1 }),
      ),
    );
    await stub.page.locator('[data-video="l0"]').waitFor();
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
        ready: "nav",
        offline: true,
        answers: {
          ...answers,
          get_settings: {
            value: { ...DEFAULT_SETTINGS, theme, subtitles: "language", sponsorblockRemove: ["intro"] },
          },
        },
      });
      try {
        await act(stub);
        try {
          await expectLayout(
            stub.page,
            {
              clipped: '[data-pane="main"], [role="dialog"] > div, [data-video-list], pre',
              panes: '[data-pane="main"], [role="dialog"] > div, [data-video-list]',
            },
            { documentScrolls: false, sideways: false, outside: [] },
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
