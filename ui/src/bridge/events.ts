import { listenEvent, type Unlisten } from "./ipc";
import type {
  AppNotice,
  DeepLinkResult,
  DownloadProgressPayload,
  DownloadStatusPayload,
  ToolJob,
  UpdateProgress,
  WatchNewPayload,
} from "./types";

// The page's event subscriptions. Each resolves to its unsubscribe function; the page
// listens to no other event.

export const onDownloadProgress = (cb: (payload: DownloadProgressPayload) => void) =>
  listenEvent<DownloadProgressPayload>("download://progress", (e) => cb(e.payload));

export const onDownloadStatus = (cb: (payload: DownloadStatusPayload) => void) =>
  listenEvent<DownloadStatusPayload>("download://status", (e) => cb(e.payload));

export const onClipboardUrls = (cb: (urls: string[]) => void) =>
  listenEvent<string[]>("clipboard://urls", (e) => cb(e.payload));

export const onAppNotice = (cb: (title: string, body: string) => void) =>
  listenEvent<AppNotice>("app://notice", (e) => cb(e.payload.title, e.payload.body));

export const onWatchNew = (cb: (payload: WatchNewPayload) => void) =>
  listenEvent<WatchNewPayload>("watch://new", (e) => cb(e.payload));

export const onScheduleUpdated = (cb: () => void) =>
  listenEvent<unknown>("schedule://updated", () => cb());

export const onToolJob = (cb: (job: ToolJob) => void) =>
  listenEvent<ToolJob>("tools://job", (e) => cb(e.payload));

export const onAppUpdateProgress = (cb: (downloaded: number, total: number | null) => void) =>
  listenEvent<UpdateProgress>("app-update://progress", (e) =>
    cb(e.payload.downloaded, e.payload.total),
  );

export const onDownloadsQueued = (cb: () => void) =>
  listenEvent<unknown>("downloads://queued", () => cb());

export const onDeepLinkResult = (cb: (result: DeepLinkResult) => void) =>
  listenEvent<DeepLinkResult>("deeplink://result", (e) => cb(e.payload));

export type { Unlisten };
