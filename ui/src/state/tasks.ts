import type {
  BinaryVersions,
  DownloadJob,
  DownloadProgressPayload,
  DownloadStatusPayload,
} from "../bridge";

// Folding the core's download events into the page's task list. A payload for an unknown
// id gives back the same list, so nothing redraws.

// A payload's fields that the job has too, as they are. A payload key the job lacks has to be
// taken out by name before this, so a field added to a payload is either copied or named here.
function jobFields<F extends Partial<DownloadJob>>(
  fields: F & { [K in Exclude<keyof F, keyof DownloadJob>]: never },
): F {
  return fields;
}

export function applyProgress(tasks: DownloadJob[], p: DownloadProgressPayload): DownloadJob[] {
  const i = tasks.findIndex((task) => task.id === p.taskId);
  if (i < 0) return tasks;
  // The file a progress line names may be a part of the download; the job's file comes with
  // its status.
  const { taskId: _taskId, filename: _filename, ...fields } = p;
  const next = [...tasks];
  next[i] = { ...tasks[i], ...jobFields(fields) };
  return next;
}

export function applyStatus(tasks: DownloadJob[], p: DownloadStatusPayload): DownloadJob[] {
  const i = tasks.findIndex((task) => task.id === p.taskId);
  if (i < 0) return tasks;
  // The failure's kind is read from the event by the update hint; the job keeps none. A status
  // without a file keeps the one the job already knows.
  const { taskId: _taskId, errorKind: _errorKind, outputPath, ...fields } = p;
  const next = [...tasks];
  next[i] = { ...tasks[i], ...jobFields(fields), outputPath: outputPath ?? tasks[i].outputPath };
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
