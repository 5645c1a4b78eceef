import { describe, expect, it } from "vitest";
import type { DownloadJob } from "../bridge";
import { failureKindNames } from "../bridge/contract";
import { mayAttemptUpdate, needsYtdlpUpdate, UNKNOWN_FAILURE } from "../state/ytdlpUpdate";
import { applyProgress, applyStatus, reorderTasks, requeueFailed, updatePercent } from "../state/tasks";
import { resolveTheme } from "../state/theme";
import { example } from "../test/records";

const job = (id: string, extra: Partial<DownloadJob> = {}): DownloadJob => ({
  ...example("DownloadJob"),
  id,
  videoId: `v-${id}`,
  url: `https://www.youtube.com/watch?v=${id}`,
  title: id,
  duration: null,
  status: "downloading",
  progress: 10,
  speed: 1000,
  eta: 5,
  downloadedBytes: 100,
  totalBytes: 1000,
  ...extra,
});

describe("needsYtdlpUpdate", () => {
  // The kind the core gives each failure, with the failure that has it.
  it.each<[string, string | null, boolean]>([
    ["ERROR: HTTP Error 403: Forbidden", "rejected", true],
    ["Signature extraction failed (no n challenge)", "unknown", true],
    ["an analysis that failed without a word, in any language", UNKNOWN_FAILURE, true],
    ["Requested format is not available", "quality_unavailable", true],
    ["Only images are available for download", "outdated_ytdlp", true],
    ["HTTP Error 403 on a PRIVATE VIDEO", "private_video", false],
    ["The download was cancelled", "cancelled", false],
    ["FFmpeg is missing or unavailable; http error 403", "ffmpeg_missing", false],
    ["Disk full", "disk_full", false],
    ["could not find firefox cookies database", "cookie_browser_missing", false],
    ["Network connection failed", "network", false],
    ["a kind this page does not know", "Rejected", false],
    ["no failure", null, false],
  ])("%s", (_failure, kind, expected) => {
    expect(needsYtdlpUpdate(kind)).toBe(expected);
  });

  it("follows the shared table of failure kinds", () => {
    expect(failureKindNames.filter((k) => needsYtdlpUpdate(k))).toEqual([
      "rejected",
      "quality_unavailable",
      "outdated_ytdlp",
      "unknown",
    ]);
    expect(needsYtdlpUpdate(undefined)).toBe(false);
  });
});

describe("mayAttemptUpdate", () => {
  const now = 10_000_000;
  it.each<[string, { inFlight: boolean; lastAttempt: number; updatedThisSession: boolean }, boolean]>([
    ["never tried", { inFlight: false, lastAttempt: 0, updatedThisSession: false }, true],
    ["one running", { inFlight: true, lastAttempt: 0, updatedThisSession: false }, false],
    ["updated already", { inFlight: false, lastAttempt: 0, updatedThisSession: true }, false],
    ["ten minutes ago", { inFlight: false, lastAttempt: now - 600_000, updatedThisSession: false }, false],
    ["fifteen minutes ago", { inFlight: false, lastAttempt: now - 900_000, updatedThisSession: false }, true],
  ])("%s", (_label, guard, expected) => {
    expect(mayAttemptUpdate(guard, now)).toBe(expected);
  });
});

describe("folding download events", () => {
  it("takes every progress field, null included, and leaves other tasks alone", () => {
    const tasks = [job("a"), job("b")];
    const next = applyProgress(tasks, {
      taskId: "a",
      status: "merging",
      progress: 99,
      downloadedBytes: 990,
      totalBytes: null,
      speed: null,
      eta: null,
      filename: "x.mp4",
    });
    expect(next[0]).toMatchObject({ status: "merging", progress: 99, speed: null, eta: null, totalBytes: null });
    expect(next[1]).toBe(tasks[1]);
  });

  it("keeps a known output path when the status carries none, and clears the error", () => {
    const tasks = [job("a", { outputPath: "/v/a.mp4", error: "old" })];
    const next = applyStatus(tasks, {
      taskId: "a",
      status: "completed",
      error: null,
      technicalDetails: null,
      outputPath: null,
      progress: 100,
      errorKind: null,
    });
    expect(next[0]).toMatchObject({ status: "completed", outputPath: "/v/a.mp4", error: null, progress: 100 });
  });

  it("gives back the same list for an unknown id", () => {
    const tasks = [job("a")];
    expect(
      applyStatus(tasks, {
        taskId: "z",
        status: "failed",
        error: "x",
        technicalDetails: null,
        outputPath: null,
        progress: 0,
        errorKind: "unknown",
      }),
    ).toBe(tasks);
    expect(
      applyProgress(tasks, {
        taskId: "z",
        status: "downloading",
        progress: 1,
        downloadedBytes: 1,
        totalBytes: 1,
        speed: 1,
        eta: 1,
        filename: null,
      }),
    ).toBe(tasks);
  });

  it("rebuilds the order from the ids", () => {
    const tasks = [job("a"), job("b"), job("c")];
    expect(reorderTasks(tasks, ["c", "x", "a"]).map((t) => t.id)).toEqual(["c", "a"]);
  });

  it("requeues failed tasks", () => {
    const next = requeueFailed([job("a", { status: "failed", error: "e", progress: 40 }), job("b")]);
    expect(next[0]).toMatchObject({ status: "queued", error: null, progress: 0 });
    expect(next[1].status).toBe("downloading");
  });
});

describe("updatePercent", () => {
  it.each<[number, number | null, number | null]>([
    [50, 200, 25],
    [150, 100, 100],
    [1, 3, 33],
    [10, null, null],
    [10, 0, null],
  ])("%s of %s", (downloaded, total, expected) => {
    expect(updatePercent(downloaded, total)).toBe(expected);
  });
});

describe("resolveTheme", () => {
  it.each<[string, "dark" | "light"]>([
    ["dark", "dark"],
    ["light", "light"],
    ["sepia", "dark"],
    // Without a window to ask, the system preference reads as light.
    ["system", "light"],
  ])("%s", (theme, look) => {
    expect(resolveTheme(theme)).toBe(look);
  });
});
