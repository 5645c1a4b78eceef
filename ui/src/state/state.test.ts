import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, ScheduledDownload, VideoItem, WatchedPlaylist } from "../bridge";
import { failureKindNames, failureSuggestsUpdate } from "../bridge/contract";
import { installFakeBridge } from "../test/fakeBridge";
import { translate } from "../texts";
import { PageState } from "./page";
import { Store } from "./store";

describe("a store", () => {
  // Each row: the change, the value after it, whether listeners heard of it.
  const table: Array<[string, (s: Store<{ a: number; b: string }>) => void, { a: number; b: string }, boolean]> = [
    ["a new record", (s) => s.set({ a: 2, b: "x" }), { a: 2, b: "x" }, true],
    ["a change made to the current record", (s) => s.set((p) => ({ ...p, a: p.a + 1 })), { a: 2, b: "x" }, true],
    ["the same record", (s) => s.set((prev) => prev), { a: 1, b: "x" }, false],
    ["a patch of one field", (s) => s.patch({ b: "y" }), { a: 1, b: "y" }, true],
    ["a patch made from the current record", (s) => s.patch((prev) => ({ a: prev.a * 5 })), { a: 5, b: "x" }, true],
    ["a patch that gives every field its value", (s) => s.patch({ a: 1, b: "x" }), { a: 1, b: "x" }, false],
  ];
  it.each(table)("%s", (_, change, after, heard) => {
    const store = new Store({ a: 1, b: "x" });
    const before = store.get();
    const listener = vi.fn();
    const stop = store.subscribe(listener);
    change(store);
    expect(store.get()).toEqual(after);
    expect(store.get() === before).toBe(!heard);
    expect(listener).toHaveBeenCalledTimes(heard ? 1 : 0);
    stop();
    store.set({ a: 9, b: "z" });
    expect(listener).toHaveBeenCalledTimes(heard ? 1 : 0);
  });
});

const settings = (extra: Partial<AppSettings> = {}) =>
  ({ language: "en", theme: "dark", defaultFormat: "mp3", defaultQuality: "best", ...extra }) as AppSettings;

const video = (id: string, extra: Partial<VideoItem> = {}) =>
  ({ id, url: `https://www.youtube.com/watch?v=${id}`, available: true, selected: true, ...extra }) as VideoItem;

/** A failure kind that points to an outdated yt-dlp. */
const UPDATE_KIND = failureKindNames.find(failureSuggestsUpdate)!;

const settle = () => new Promise((done) => setTimeout(done, 0));

describe("the page's actions write the stores they change", () => {
  let bridge: ReturnType<typeof installFakeBridge>;
  const answers = new Map<string, (args: Record<string, unknown>) => unknown>();

  beforeEach(() => {
    bridge = installFakeBridge();
    answers.clear();
    bridge.answerWith((cmd) => {
      const args = bridge.calls[bridge.calls.length - 1].args;
      return Promise.resolve(answers.get(cmd)?.(args) ?? null);
    });
    // The settings store writes the theme and language into the document.
    vi.stubGlobal("document", { documentElement: { setAttribute: () => {}, lang: "" } });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("a save from the Settings page resets the next order's choice; a save of the Home options keeps it", async () => {
    const page = new PageState();
    answers.set("save_settings", (args) => args.settings);
    page.settings.load(settings());
    page.choice.patch({ format: "mp4", quality: "720" });

    page.saveMediaOptions({ defaultQuality: "480" });
    await settle();
    expect(page.settings.current()?.defaultQuality).toBe("480");
    expect(page.choice.get()).toEqual({ format: "mp4", quality: "720" });

    page.settings.setDraft(settings({ defaultFormat: "mp3", defaultQuality: "best" }));
    page.saveSettings();
    await settle();
    expect(page.choice.get()).toEqual({ format: "mp3", quality: "best" });
    expect(page.settings.get().status).toBe(translate("en", "settingsSaved"));
  });

  it("an order scheduled from the selection dialog closes it, lists the schedules and shows them", async () => {
    const page = new PageState();
    const stored = [{ id: "s1", status: "pending" }] as ScheduledDownload[];
    answers.set("list_schedules", () => stored);
    page.schedules.notListed(new Error("not read"));
    page.analysis.patch({ selectionOpen: true, selectionVideos: [video("a"), video("b", { selected: false })] });

    page.analysis.selection.onSchedule("2999-01-01T10:00");
    await settle();

    const created = bridge.calls.find((c) => c.cmd === "create_schedule")!.args.payload as { videos: VideoItem[] };
    expect(created.videos.map((v) => v.id)).toEqual(["a"]);
    expect(page.schedules.get()).toEqual({ list: stored, status: translate("en", "scheduleSaved"), error: null });
    expect(page.analysis.get()).toMatchObject({ selectionOpen: false, selectionVideos: [], scheduleError: null });
    expect(page.view.get()).toBe("schedule");
  });

  it("watching a playlist already watched asks about stopping instead", async () => {
    const page = new PageState();
    page.watched.setList([{ id: "PL1", title: "List" } as WatchedPlaylist]);
    page.watched.setError("old");
    page.analysis.patch({ selectionVideos: [video("a", { playlistId: "PL1" })] });

    page.analysis.selection.onWatchPlaylist("PL1");
    await settle();

    expect(page.watched.get()).toMatchObject({ confirmUnwatchId: "PL1", error: null });
    expect(bridge.calls.map((c) => c.cmd)).not.toContain("watch_playlist");
  });

  it("an automatic yt-dlp update puts the failed downloads back into the queue", async () => {
    const page = new PageState();
    answers.set("check_ytdlp_update", () => ({ updateAvailable: true }));
    answers.set("update_ytdlp", () => "2099.01.01");
    answers.set("get_binary_versions", () => ({
      ytdlp: { installed: true },
      ffmpeg: { installed: true },
      ffprobe: { installed: true },
    }));
    page.queue.setTasks([{ id: "t", status: "failed", error: "e", progress: 30 } as never]);

    await page.updates.runAutoYtdlpUpdate(UPDATE_KIND);

    expect(page.queue.getTasks()[0]).toMatchObject({ status: "queued", error: null, progress: 0 });
    expect(page.updates.get()).toMatchObject({ autoUpdatedOpen: true, autoUpdatedVersion: "2099.01.01" });
  });
});
