import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "./api";
import { invokeCommand, NO_BRIDGE_TEXT, fileSrc, openUrl } from "./ipc";
import { errorText } from "./errors";
import { installFakeBridge } from "../test/fakeBridge";
import type { SaveFileArgs } from "./types";

const request = { videos: [], format: "mp4", quality: "1080" };
const watch = {
  id: "PL1",
  title: "List",
  url: "https://www.youtube.com/playlist?list=PL1",
  videoIds: ["a"],
  autoDownload: false,
  format: "mp4",
  quality: "best",
};
const schedule = { videos: [], format: "mp3", quality: "best", startsAt: "2026-01-01T10:00:00+00:00" };
const tool = { tool: "trim" as const, inputPath: "/a.mp4", outputPath: "", format: "", options: {} };
const filters = [{ name: "Video", extensions: ["mp4"] }];
const settings = { theme: "dark" } as never;

// Each row: the api function, how it is called, the command and the exact argument object.
const table: Array<[keyof typeof api, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ["analyzeUrls", () => api.analyzeUrls(["u"], ["q"]), "analyze_urls", { urls: ["u"], queries: ["q"] }],
  ["probeAudioLanguages", () => api.probeAudioLanguages(["u"]), "probe_audio_languages", { urls: ["u"] }],
  ["startDownloads", () => api.startDownloads(request), "start_downloads", { payload: request }],
  ["cancelDownload", () => api.cancelDownload("t1"), "cancel_download", { taskId: "t1" }],
  ["cancelAll", () => api.cancelAll(), "cancel_all", {}],
  ["retryDownload", () => api.retryDownload("t1"), "retry_download", { taskId: "t1" }],
  ["retryFailed", () => api.retryFailed(), "retry_failed", {}],
  ["pauseDownload", () => api.pauseDownload("t1"), "pause_download", { taskId: "t1" }],
  ["resumeDownload", () => api.resumeDownload("t1"), "resume_download", { taskId: "t1" }],
  ["reorderQueue", () => api.reorderQueue(["b", "a"]), "reorder_queue", { ids: ["b", "a"] }],
  ["removeDownload", () => api.removeDownload("t1"), "remove_download", { taskId: "t1" }],
  ["clearCompleted", () => api.clearCompleted(), "clear_completed", {}],
  ["getQueue", () => api.getQueue(), "get_queue", {}],
  ["chooseDownloadDirectory", () => api.chooseDownloadDirectory(), "choose_download_directory", {}],
  ["getSettings", () => api.getSettings(), "get_settings", {}],
  ["saveSettings", () => api.saveSettings(settings), "save_settings", { settings }],
  ["getBinaryVersions", () => api.getBinaryVersions(), "get_binary_versions", {}],
  ["checkYtdlpUpdate", () => api.checkYtdlpUpdate(), "check_ytdlp_update", {}],
  ["updateYtdlp", () => api.updateYtdlp(), "update_ytdlp", {}],
  ["getDiagnostics", () => api.getDiagnostics(), "get_diagnostics", {}],
  ["getHistory", () => api.getHistory(), "get_history", {}],
  ["clearHistory", () => api.clearHistory(), "clear_history", {}],
  ["exportHistoryPdf", () => api.exportHistoryPdf(), "export_history_pdf", {}],
  ["listWatchedPlaylists", () => api.listWatchedPlaylists(), "list_watched_playlists", {}],
  ["watchPlaylist", () => api.watchPlaylist(watch), "watch_playlist", { payload: watch }],
  ["unwatchPlaylist", () => api.unwatchPlaylist("PL1"), "unwatch_playlist", { playlistId: "PL1" }],
  [
    "setWatchAutoDownload",
    () => api.setWatchAutoDownload("PL1", true),
    "set_watch_auto_download",
    { playlistId: "PL1", enabled: true },
  ],
  ["getWatchPaused", () => api.getWatchPaused(), "get_watch_paused", {}],
  [
    "setWatchPaused",
    () => api.setWatchPaused("PL1", false),
    "set_watch_paused",
    { playlistId: "PL1", paused: false },
  ],
  ["setWatchGlobalPaused", () => api.setWatchGlobalPaused(true), "set_watch_global_paused", { paused: true }],
  ["checkWatchedPlaylists", () => api.checkWatchedPlaylists(), "check_watched_playlists", {}],
  ["listSchedules", () => api.listSchedules(), "list_schedules", {}],
  ["createSchedule", () => api.createSchedule(schedule), "create_schedule", { payload: schedule }],
  ["cancelSchedule", () => api.cancelSchedule("s1"), "cancel_schedule", { scheduleId: "s1" }],
  ["removeSchedule", () => api.removeSchedule("s1"), "remove_schedule", { scheduleId: "s1" }],
  ["exportLinkList", () => api.exportLinkList(["u"]), "export_link_list", { urls: ["u"] }],
  ["openFile", () => api.openFile("/f"), "open_file", { path: "/f" }],
  ["openFolder", () => api.openFolder("/d"), "open_folder", { path: "/d" }],
  ["openAppDataFolder", () => api.openAppDataFolder(), "open_app_data_folder", {}],
  ["clearYtdlpCache", () => api.clearYtdlpCache(), "clear_ytdlp_cache", {}],
  ["getLogs", () => api.getLogs(), "get_logs", {}],
  ["ffmpegGetMediaInfo", () => api.ffmpegGetMediaInfo("/f"), "ffmpeg_get_media_info", { path: "/f" }],
  ["toolsStartJob", () => api.toolsStartJob(tool), "tools_start_job", { request: tool }],
  ["toolsCancelJob", () => api.toolsCancelJob("j1"), "tools_cancel_job", { jobId: "j1" }],
  ["ffmpegListJobs", () => api.ffmpegListJobs(), "ffmpeg_list_jobs", {}],
  ["ffmpegClearJobs", () => api.ffmpegClearJobs(), "ffmpeg_clear_jobs", {}],
  ["ffmpegRemoveJob", () => api.ffmpegRemoveJob("j1"), "ffmpeg_remove_job", { jobId: "j1" }],
  ["chooseFile", () => api.chooseFile({ title: "T", filters }), "choose_file", { title: "T", filters }],
  ["chooseFiles", () => api.chooseFiles({ title: "T", filters }), "choose_files", { title: "T", filters }],
  [
    "saveFile",
    () => api.saveFile({ title: "T", defaultPath: null, filters, textContents: "x" }),
    "save_file",
    { title: "T", defaultPath: null, filters, textContents: "x" },
  ],
  ["getDownloadStats", () => api.getDownloadStats(), "get_download_stats", {}],
  ["appCheckUpdate", () => api.appCheckUpdate(), "app_check_update", {}],
  ["appInstallUpdate", () => api.appInstallUpdate(), "app_install_update", {}],
  ["peekDeepLinkResults", () => api.peekDeepLinkResults(), "peek_deep_link_results", {}],
  ["ackDeepLinkResults", () => api.ackDeepLinkResults([3, 4]), "ack_deep_link_results", { ids: [3, 4] }],
];

let bridge: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("api", () => {
  it("has the 55 functions in client order", () => {
    expect(Object.keys(api)).toEqual(table.map(([name]) => name));
    expect(table).toHaveLength(55);
  });

  it.each(table)("%s sends its command and exact argument object", async (_name, call, cmd, sent) => {
    await call();
    expect(bridge.calls).toHaveLength(1);
    expect(bridge.calls[0].cmd).toBe(cmd);
    expect(bridge.calls[0].args).toStrictEqual(sent);
  });

  it("lets appInstallUpdate cancel unfinished downloads only when told to", async () => {
    await api.appInstallUpdate(true);
    await api.appInstallUpdate(false);
    expect(bridge.calls.map((c) => c.args)).toStrictEqual([{ cancelDownloads: true }, {}]);
  });

  it("sends an empty query list when analyzeUrls gets no second argument", async () => {
    await api.analyzeUrls(["u"]);
    expect(bridge.calls[0].args).toStrictEqual({ urls: ["u"], queries: [] });
  });

  it("hands the dialog commands the caller's object itself", async () => {
    const args: SaveFileArgs = { title: "Save", defaultPath: "/tmp/a.txt", filters };
    await api.saveFile(args);
    expect(bridge.calls[0].args).toBe(args);
    expect("textContents" in bridge.calls[0].args).toBe(false);
    const pick = { title: "Open", filters };
    await api.chooseFile(pick);
    await api.chooseFiles(pick);
    expect(bridge.calls[1].args).toBe(pick);
    expect(bridge.calls[2].args).toBe(pick);
  });

  it("resolves with the answer and rejects with the core's text unchanged", async () => {
    bridge.answerWith((cmd) =>
      cmd === "get_queue" ? Promise.resolve([{ id: "j" }]) : Promise.reject("File system error: x"),
    );
    await expect(api.getQueue()).resolves.toEqual([{ id: "j" }]);
    await expect(api.clearHistory()).rejects.toBe("File system error: x");
  });
});

describe("bridge helpers", () => {
  it("rejects every call with a text when the page runs without the host", async () => {
    vi.stubGlobal("window", {});
    await expect(invokeCommand("get_settings")).rejects.toBe(NO_BRIDGE_TEXT);
    expect(fileSrc("/a b.mp4")).toBe("");
  });

  it("turns local paths into asset addresses and opens links through the opener", async () => {
    expect(fileSrc("/v/a b.mp4")).toBe("asset://localhost/%2Fv%2Fa%20b.mp4");
    await openUrl("https://example.org/");
    expect(bridge.calls[0]).toStrictEqual({
      cmd: "plugin:opener|open_url",
      args: { url: "https://example.org/" },
    });
  });
});

describe("errorText", () => {
  it.each<[string, unknown, string]>([
    ["a string is the message", "Could not read video information.", "Could not read video information."],
    ["an error gives its message", new Error("boom"), "boom"],
    ["an object with a message gives it", { message: "from host" }, "from host"],
    ["a number gives the fallback", 42, "fallback"],
    ["null gives the fallback", null, "fallback"],
    ["an object without a text message gives the fallback", { message: 3 }, "fallback"],
  ])("%s", (_label, error, expected) => {
    expect(errorText(error, "fallback")).toBe(expected);
  });
});
