import { describe, expect, it } from "vitest";
import type { DownloadJob, DownloadStatus } from "../bridge";
import { menuPosition } from "./TaskCard";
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
