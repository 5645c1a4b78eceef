import { describe, expect, it } from "vitest";
import type { DownloadJob, DownloadStatus } from "../bridge";
import { menuPlace, menuPosition, type MenuPlace } from "./TaskCard";
import { dropFinished, mergeCreated, pauseTask, resumeTask, retryTask, summarise } from "../state/queue";
import { example } from "../test/records";

const job = (id: string, status: DownloadStatus, extra: Partial<DownloadJob> = {}): DownloadJob => ({
  ...example("DownloadJob"),
  id,
  status,
  progress: 40,
  error: "e",
  ...extra,
});

describe("the actions menu", () => {
  const W = 1000;
  const H = 700;
  it.each<[string, { top: number; bottom: number; right: number }, { top: number; left: number }]>([
    ["below a button with room", { top: 100, bottom: 128, right: 500 }, { top: 132, left: 324 }],
    ["above a button 30 px over the bottom", { top: 642, bottom: 670, right: 500 }, { top: 470, left: 324 }],
    ["20 px from the right edge", { top: 100, bottom: 128, right: W - 20 }, { top: 132, left: W - 196 }],
    ["4 px from the right edge", { top: 100, bottom: 128, right: W - 4 }, { top: 132, left: W - 184 }],
    ["near the left edge", { top: 100, bottom: 128, right: 40 }, { top: 132, left: 8 }],
    ["near both top and bottom", { top: 20, bottom: 60, right: 500 }, { top: 64, left: 324 }],
  ])("%s", (_, button, place) => {
    expect(menuPosition(button, W, H)).toEqual(place);
  });

  it("keeps 8 px at the top when neither side has room", () => {
    expect(menuPosition({ top: 50, bottom: 80, right: 500 }, W, 200)).toEqual({ top: 8, left: 324 });
  });

  // Drawn from its button alone: above it, the menu hangs from its bottom edge 4 px over the
  // button, whatever its rows come to; it never reaches past the window, and scrolls only if
  // its rows cannot fit in it.
  it.each<[string, { top: number; bottom: number; right: number }, number, number, MenuPlace]>([
    ["below a button with room", { top: 100, bottom: 128, right: 500 }, 3, H, { left: 324, top: 132, maxHeight: 560 }],
    ["above a button near the bottom", { top: 642, bottom: 670, right: 500 }, 3, H, { left: 324, bottom: 62, maxHeight: 630 }],
    ["below, two rows where five would not fit", { top: 572, bottom: 600, right: 500 }, 2, H, { left: 324, top: 604, maxHeight: 88 }],
    ["above, five rows where two would fit below", { top: 572, bottom: 600, right: 500 }, 5, H, { left: 324, bottom: 132, maxHeight: 560 }],
    ["at 8 px from the top when neither side has room", { top: 50, bottom: 80, right: 500 }, 4, 200, { left: 324, top: 8, maxHeight: 184 }],
    ["scrolling in a window too low for its rows", { top: 50, bottom: 80, right: 500 }, 3, 120, { left: 324, top: 8, maxHeight: 104, overflowY: "auto" }],
  ])("%s", (_, button, rows, height, place) => {
    expect(menuPlace(button, W, height, rows)).toEqual(place);
  });
});

describe("the queue", () => {
  it("counts finished tasks as completed", () => {
    const tasks = [
      ...["completed", "completed", "completed", "skipped", "failed", "failed"].map((s, i) => job(`${i}`, s as DownloadStatus)),
    ];
    expect(summarise(tasks)).toEqual({ completed: 4, failed: 2, active: false });
    expect(summarise([...tasks, job("q", "queued")]).active).toBe(true);
  });

  it("changes the local copy the way each action does", () => {
    const tasks = [job("a", "failed"), job("b", "queued"), job("c", "completed"), job("d", "skipped")];
    expect(retryTask(tasks, "a")[0]).toMatchObject({ status: "queued", error: null, progress: 0 });
    expect(resumeTask(tasks, "a")[0]).toMatchObject({ status: "queued", error: null, progress: 40 });
    expect(pauseTask(tasks, "b")[1].status).toBe("paused");
    expect(pauseTask(tasks, "a")[0].status).toBe("failed");
    expect(dropFinished(tasks).map((t) => t.id)).toEqual(["a", "b"]);
  });

  it("appends the created jobs, replacing any with the same id", () => {
    const merged = mergeCreated([job("a", "queued"), job("b", "queued")], [job("a", "downloading"), job("z", "queued")]);
    expect(merged.map((t) => [t.id, t.status])).toEqual([["b", "queued"], ["a", "downloading"], ["z", "queued"]]);
  });
});
