import type {
  BinaryVersions,
  DownloadJob,
  DownloadProgressPayload,
  DownloadStatusPayload,
} from "../bridge";

// Folding the core's download events into the page's task list. A payload for an unknown
// id gives back the same list, so nothing redraws.

export function applyProgress(tasks: DownloadJob[], p: DownloadProgressPayload): DownloadJob[] {
  const i = tasks.findIndex((task) => task.id === p.taskId);
  if (i < 0) return tasks;
  const next = [...tasks];
  next[i] = {
    ...tasks[i],
    status: p.status,
    progress: p.progress,
    downloadedBytes: p.downloadedBytes,
    totalBytes: p.totalBytes,
    speed: p.speed,
    eta: p.eta,
  };
  return next;
}

export function applyStatus(tasks: DownloadJob[], p: DownloadStatusPayload): DownloadJob[] {
  const i = tasks.findIndex((task) => task.id === p.taskId);
  if (i < 0) return tasks;
  const next = [...tasks];
  next[i] = {
    ...tasks[i],
    status: p.status,
    error: p.error,
    technicalDetails: p.technicalDetails,
    progress: p.progress,
    outputPath: p.outputPath ?? tasks[i].outputPath,
  };
  return next;
}

/** The list rebuilt in the order of `ids`; unknown ids are skipped, unlisted tasks leave. */
export function reorderTasks(tasks: DownloadJob[], ids: readonly string[]): DownloadJob[] {
  const byId = new Map(tasks.map((task) => [task.id, task]));
  return ids.flatMap((id) => {
    const task = byId.get(id);
    return task ? [task] : [];
  });
}

export function requeueFailed(tasks: DownloadJob[]): DownloadJob[] {
  return tasks.map((task) =>
    task.status === "failed" ? { ...task, status: "queued", error: null, progress: 0 } : task,
  );
}

export function anyComponentMissing(v: BinaryVersions): boolean {
  return !(v.ytdlp.installed && v.ffmpeg.installed && v.ffprobe.installed);
}

/** The percent of an application update download; null while the size is unknown. */
export function updatePercent(downloaded: number, total: number | null | undefined): number | null {
  if (total === null || total === undefined || total === 0) return null;
  return Math.min(100, Math.round((downloaded / total) * 100));
}
