import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { installStub, type StubCall, type StubConfig, type StubReply } from "./ipcStub";

/** What the host lets the page call: the application's commands and three of its own. */
export const ALLOWED_COMMANDS = [
  "analyze_urls", "probe_audio_languages", "start_downloads", "cancel_download", "cancel_all",
  "retry_download", "retry_failed", "pause_download", "resume_download", "reorder_queue",
  "remove_download", "clear_completed", "get_queue", "choose_download_directory", "get_settings",
  "save_settings", "get_binary_versions", "check_ytdlp_update", "update_ytdlp", "get_diagnostics",
  "get_history", "clear_history", "export_history_pdf", "list_watched_playlists", "watch_playlist",
  "unwatch_playlist", "set_watch_auto_download", "get_watch_paused", "set_watch_paused",
  "set_watch_global_paused", "check_watched_playlists", "list_schedules", "create_schedule",
  "cancel_schedule", "remove_schedule", "export_link_list", "open_file", "open_folder",
  "open_app_data_folder", "clear_ytdlp_cache", "get_logs", "ffmpeg_get_media_info",
  "tools_start_job", "tools_cancel_job", "ffmpeg_list_jobs", "ffmpeg_clear_jobs",
  "ffmpeg_remove_job", "choose_file", "choose_files", "save_file", "get_download_stats",
  "app_check_update", "app_install_update", "peek_deep_link_results", "ack_deep_link_results",
  "plugin:event|listen", "plugin:event|unlisten", "plugin:opener|open_url",
];

export const DEFAULT_SETTINGS = {
  theme: "dark",
  language: "en",
  downloadDirectory: "/home/user/Downloads",
  parallelDownloads: 2,
  skipExisting: true,
  createPlaylistFolder: true,
  defaultFormat: "mp4",
  defaultQuality: "1080",
  embedMetadata: true,
  embedThumbnail: false,
  subtitles: "off",
  subtitleLanguage: "en",
  embedSubtitles: false,
  authMode: "none",
  browser: "chrome",
  enableTechnicalLogs: false,
  debugMode: false,
  audioOnlyFormat: "mp3",
  writeAutoSubtitles: false,
  embedChapters: true,
  sponsorblockRemove: [],
  sponsorblockMark: [],
  globalShortcutsEnabled: false,
  shortcutDownloadVideo: "CommandOrControl+Shift+D",
  shortcutDownloadAudio: "CommandOrControl+Shift+M",
  rightsNoticeAccepted: false,
  cardGlow: true,
  cardGlowWidth: "thick",
};

const tool = (name: string) => ({ installed: true, version: `${name} 1.0`, path: `/usr/bin/${name}` });

export const DEFAULT_VERSIONS = {
  appVersion: "1.2.0",
  ytdlp: tool("yt-dlp"),
  ffmpeg: tool("ffmpeg"),
  ffprobe: tool("ffprobe"),
};

/** What a quiet core answers at start-up: nothing queued, every tool found, no update. */
export const DEFAULT_ANSWERS: Record<string, StubReply> = {
  get_settings: { value: DEFAULT_SETTINGS },
  get_queue: { value: [] },
  get_binary_versions: { value: DEFAULT_VERSIONS },
  list_watched_playlists: { value: [] },
  list_schedules: { value: [] },
  get_watch_paused: { value: false },
  get_download_stats: { value: { files: 0, bytes: 0 } },
  app_check_update: {
    value: { available: false, current: "1.2.0", version: null, notes: null, date: null },
  },
  peek_deep_link_results: { value: [] },
  ffmpeg_list_jobs: { value: [] },
  get_history: { value: [] },
  check_ytdlp_update: {
    value: { current: "2025.01.01", latest: "2025.01.01", updateAvailable: false, releaseUrl: null },
  },
};

/** Debian's Chromium, headless, with a fresh profile and nothing reaching out on its own. */
export async function launchChromium(): Promise<BrowserContext & { dispose(): Promise<void> }> {
  const profile = await mkdtemp(path.join(os.tmpdir(), "halvexa-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return Object.assign(context, {
    async dispose() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  });
}

export interface OpenOptions {
  answers?: Record<string, StubReply>;
  viewport?: { width: number; height: number };
  reducedMotion?: "reduce" | "no-preference";
  colorScheme?: "dark" | "light";
  /** Installs the fake clock at this time before the page loads; timers then run only on demand. */
  clock?: number;
  refuseListen?: string[];
  /** Replies used one per call, in order, before the command's scripted reply. */
  queues?: Record<string, StubReply[]>;
  /** What to wait for before handing the page over; the first drawn element unless given. */
  ready?: string;
  /** Answers every request outside the page's own server with a failure (thumbnails, for one). */
  offline?: boolean;
}

export interface StubPage {
  page: Page;
  calls(): Promise<StubCall[]>;
  unexpected(): Promise<string[]>;
  violations(): Promise<string[]>;
  emit(event: string, payload: unknown): Promise<number>;
  answer(cmd: string, reply: StubReply): Promise<void>;
  release(cmd: string, reply?: StubReply): Promise<number>;
  queue(cmd: string, replies: StubReply[]): Promise<void>;
  close(): Promise<void>;
}

/** Opens the built page with the bridge stand-in and waits until the page has mounted. */
export async function openPage(
  context: BrowserContext,
  url: string,
  options: OpenOptions = {},
): Promise<StubPage> {
  const page = await context.newPage();
  await page.setViewportSize(options.viewport ?? { width: 860, height: 560 });
  await page.emulateMedia({
    reducedMotion: options.reducedMotion ?? "no-preference",
    colorScheme: options.colorScheme ?? "light",
  });
  const config: StubConfig = {
    allowed: ALLOWED_COMMANDS,
    answers: { ...DEFAULT_ANSWERS, ...options.answers },
    refuseListen: options.refuseListen,
    queues: options.queues,
  };
  await page.addInitScript(installStub, config);
  if (options.offline) {
    const own = new URL(url).origin;
    await page.route((target) => target.origin !== own, (route) => route.abort());
  }
  if (options.clock !== undefined) {
    // Installed a minute early: the fake clock runs between the two calls,
    // and pausing at a moment it has already passed is refused.
    await page.clock.install({ time: options.clock - 60_000 });
    await page.clock.pauseAt(options.clock);
  }
  await page.goto(url);
  await page.locator(options.ready ?? "#root > *").first().waitFor();
  return {
    page,
    calls: () => page.evaluate(() => window.__halvexaStub!.calls),
    unexpected: () => page.evaluate(() => window.__halvexaStub!.unexpected),
    violations: () => page.evaluate(() => window.__halvexaStub!.violations),
    emit: (event, payload) =>
      page.evaluate(([e, p]) => window.__halvexaStub!.emit(e as string, p), [event, payload]),
    answer: (cmd, reply) =>
      page.evaluate(([c, r]) => window.__halvexaStub!.answer(c as string, r as StubReply), [cmd, reply] as const),
    release: (cmd, reply) =>
      page.evaluate(([c, r]) => window.__halvexaStub!.release(c as string, r as StubReply | undefined), [
        cmd,
        reply,
      ] as const),
    queue: (cmd, replies) =>
      page.evaluate(([c, r]) => window.__halvexaStub!.queue(c as string, r as StubReply[]), [cmd, replies] as const),
    close: () => page.close(),
  };
}
