import type { DownloadJob, DownloadStatus } from "../bridge";

// What a download's status says about it, for the queue's summary, its actions and its cards.

const ACTIVE: readonly DownloadStatus[] = ["queued", "preparing", "downloading", "merging"];
export const isActive = (s: DownloadStatus) => ACTIVE.includes(s);
export const isRunning = (s: DownloadStatus) => s === "downloading" || s === "merging";
export const isFinished = (s: DownloadStatus) => s === "completed" || s === "skipped";
/** Not ended: closing the program cancels it. */
export const isUnfinished = (s: DownloadStatus) => isActive(s) || s === "paused";
export const isOpenable = (task: DownloadJob) => !!task.outputPath && isFinished(task.status);
