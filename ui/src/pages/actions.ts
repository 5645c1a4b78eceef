import type { Dispatch, SetStateAction } from "react";
import { api, errorText } from "../bridge";
import type { DownloadJob, ScheduledDownload, VideoItem, WatchedPlaylist } from "../bridge";
import { buildPlaylistLink, classifySite, mergeLinksIntoBox, playlistLink, readyForNextLine } from "../links";
import type { TextKey } from "../texts";
import type { ViewId } from "../components/Sidebar";
import { requeueFailed } from "../shell/tasks";
import type { DownloadActions } from "./DownloadsPage";
import { isActive } from "./TaskCard";
import {
  clearAllVideos,
  invertVideos,
  parseStartAt,
  reorderVideos,
  selectAllVideos,
  selectionOf,
  setAudio,
  toggleVideo,
  videoLinks,
} from "./selection";

// The shell's actions of the selection dialog and the download queue. The shell holds the
// state; these take its setters.

type Set<T> = Dispatch<SetStateAction<T>>;
type Tr = (key: TextKey, params?: Record<string, string | number>) => string;
const noop = () => {};

const withTask = (tasks: DownloadJob[], id: string, change: (t: DownloadJob) => DownloadJob) =>
  tasks.map((task) => (task.id === id ? change(task) : task));

export const retryTask = (tasks: DownloadJob[], id: string) =>
  withTask(tasks, id, (t) => ({ ...t, status: "queued", error: null, progress: 0 }));
export const resumeTask = (tasks: DownloadJob[], id: string) =>
  withTask(tasks, id, (t) => ({ ...t, status: "queued", error: null }));
export const pauseTask = (tasks: DownloadJob[], id: string) =>
  withTask(tasks, id, (t) => (isActive(t.status) ? { ...t, status: "paused" } : t));
export const removeTask = (tasks: DownloadJob[], id: string) => tasks.filter((t) => t.id !== id);
export const dropFinished = (tasks: DownloadJob[]) =>
  tasks.filter((t) => t.status !== "completed" && t.status !== "skipped");

/** The created jobs in place of any listed job with the same id, at the end. */
export function mergeCreated(tasks: DownloadJob[], created: DownloadJob[]): DownloadJob[] {
  const ids = new Set(created.map((t) => t.id));
  return [...tasks.filter((t) => !ids.has(t.id)), ...created];
}

/**
 * The queue's actions: each sends its command without waiting and changes the page's copy
 * at once; the core's next event or list corrects it. Failures are not shown.
 */
export function downloadActions(setTasks: Set<DownloadJob[]>, reorder: (ids: string[]) => void): DownloadActions {
  const send = (call: Promise<unknown>) => void call.catch(noop);
  return {
    onCancel: (id) => send(api.cancelDownload(id)),
    onRetry: (id) => {
      send(api.retryDownload(id));
      setTasks((prev) => retryTask(prev, id));
    },
    onRemove: (id) => {
      send(api.removeDownload(id));
      setTasks((prev) => removeTask(prev, id));
    },
    onRetryFailed: () => {
      send(api.retryFailed());
      setTasks(requeueFailed);
    },
    onCancelAll: () => send(api.cancelAll()),
    onClearCompleted: () => {
      send(api.clearCompleted());
      setTasks(dropFinished);
    },
    onOpenFile: (path) => send(api.openFile(path)),
    onOpenFolder: (path) => send(api.openFolder(path)),
    onPause: (id) => {
      send(api.pauseDownload(id));
      setTasks((prev) => pauseTask(prev, id));
    },
    onResume: (id) => {
      send(api.resumeDownload(id));
      setTasks((prev) => resumeTask(prev, id));
    },
    onReorder: reorder,
  };
}

export interface SelectionDeps {
  videos: VideoItem[];
  format: string;
  quality: string;
  watched: WatchedPlaylist[];
  tr: Tr;
  setSelectionVideos: Set<VideoItem[]>;
  setSelectionOpen: Set<boolean>;
  setTasks: Set<DownloadJob[]>;
  setScheduleError: Set<string | null>;
  setExportHint: Set<string | null>;
  setPlaylistLinkHint: Set<string | null>;
  setInput: Set<string>;
  setHomeError: Set<string | null>;
  setScheduleList: Set<ScheduledDownload[]>;
  setSchedulesStatus: Set<string | null>;
  setView: (view: ViewId) => void;
  setWatched: Set<WatchedPlaylist[]>;
  setWatchError: Set<string | null>;
  setConfirmUnwatchId: Set<string | null>;
}

/** Exports the links of `videos`; the schedules view uses it for a schedule's videos too. */
export async function exportVideoLinks(
  videos: readonly VideoItem[],
  tr: Tr,
  setExportHint: Set<string | null>,
  setSchedulesStatus: Set<string | null>,
) {
  const urls = videoLinks(videos);
  if (urls.length === 0) return;
  try {
    const path = await api.exportLinkList(urls);
    if (path === null) return;
    setExportHint(tr("linksExported"));
    setSchedulesStatus(tr("linksExported"));
  } catch (error) {
    const text = errorText(error, tr("analyzeFailed"));
    setExportHint(text);
    setSchedulesStatus(text);
  }
}

export function selectionActions(d: SelectionDeps) {
  const chosen = () => selectionOf(d.videos);

  const startSelected = async () => {
    const videos = chosen();
    if (videos.length === 0) return;
    let created: DownloadJob[];
    try {
      created = await api.startDownloads({ videos, format: d.format, quality: d.quality });
    } catch (error) {
      // A rejection without text still says the order failed, never "[object Object]".
      d.setScheduleError(errorText(error, d.tr("failed")));
      return;
    }
    d.setSelectionOpen(false);
    d.setSelectionVideos([]);
    // The box keeps the ordered links; the next one typed goes on a line of its own.
    d.setInput((prev) => readyForNextLine(prev));
    try {
      d.setTasks(await api.getQueue());
    } catch {
      d.setTasks((prev) => mergeCreated(prev, created));
    }
  };

  const scheduleSelected = async (startAt: string) => {
    const videos = chosen();
    if (videos.length === 0) return;
    const when = parseStartAt(startAt);
    if (when === null || when.getTime() <= Date.now()) {
      d.setScheduleError(d.tr("scheduleNeedTime"));
      return;
    }
    try {
      await api.createSchedule({ videos, format: d.format, quality: d.quality, startsAt: when.toISOString() });
    } catch (error) {
      d.setScheduleError(errorText(error, d.tr("scheduleNeedTime")));
      return;
    }
    d.setScheduleError(null);
    d.setSelectionOpen(false);
    d.setSelectionVideos([]);
    try {
      d.setScheduleList(await api.listSchedules());
    } catch {
      // The schedules view keeps its list until its next read.
    }
    d.setSchedulesStatus(d.tr("scheduleSaved"));
    d.setView("schedule");
  };

  const createPlaylistLink = () => {
    // A YouTube list can only play YouTube videos: the ids of other sites name nothing there.
    const youtube = chosen().filter((v) => classifySite(v.webpageUrl || v.url) === "youtube");
    const link = buildPlaylistLink(youtube.map((v) => v.id));
    if (link === null) {
      d.setPlaylistLinkHint(d.tr("playlistLinkNeedTwo"));
      return;
    }
    try {
      void navigator.clipboard.writeText(link).catch(noop);
    } catch {
      // No clipboard: the link still goes into the paste box.
    }
    // A line of its own below what the box holds: nothing the user typed is lost.
    d.setInput((prev) => mergeLinksIntoBox(prev, [link]));
    d.setPlaylistLinkHint(d.tr("playlistLinkCopied"));
    d.setHomeError(null);
  };

  const watchPlaylist = async (playlistId: string) => {
    const members = d.videos.filter((v) => v.playlistId === playlistId);
    const title = members.find((v) => v.playlistTitle)?.playlistTitle || "Playlist";
    if (d.watched.some((w) => w.id === playlistId)) {
      d.setWatchError(null);
      d.setConfirmUnwatchId(playlistId);
      return;
    }
    try {
      const stored = await api.watchPlaylist({
        id: playlistId,
        title,
        url: playlistLink(playlistId),
        videoIds: members.map((v) => v.id),
        autoDownload: false,
        format: d.format,
        quality: d.quality,
      });
      d.setWatched((prev) => [...prev.filter((w) => w.id !== stored.id), stored]);
    } catch {
      // The button keeps offering to watch.
    }
  };

  return {
    onToggle: (video: VideoItem) => d.setSelectionVideos((prev) => toggleVideo(prev, video)),
    onSelectAll: () => d.setSelectionVideos(selectAllVideos),
    onClearAll: () => d.setSelectionVideos(clearAllVideos),
    onInvert: () => d.setSelectionVideos(invertVideos),
    onReorder: (keys: string[]) => d.setSelectionVideos((prev) => reorderVideos(prev, keys)),
    onAudioChange: (id: string, code: string | null) => d.setSelectionVideos((prev) => setAudio(prev, id, code)),
    onCreatePlaylistLink: createPlaylistLink,
    onDownload: () => void startSelected(),
    onSchedule: (startAt: string) => void scheduleSelected(startAt),
    onExportLinks: () => void exportVideoLinks(chosen(), d.tr, d.setExportHint, d.setSchedulesStatus),
    onWatchPlaylist: (id: string) => void watchPlaylist(id),
    onClose: () => {
      d.setSelectionOpen(false);
      d.setScheduleError(null);
      d.setExportHint(null);
    },
  };
}
