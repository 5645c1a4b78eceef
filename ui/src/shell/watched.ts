import { useState } from "react";
import { api, errorText } from "../bridge";
import type { DownloadJob, WatchedPlaylist, WatchNewPayload } from "../bridge";
import { normalizePlaylistUrl } from "../links";
import type { TextKey } from "../texts";
import { useStableHandlers } from "./useStable";

const noop = () => {};
const failureText = (error: unknown) => errorText(error, String(error));

export interface WatchedDeps {
  tr: (key: TextKey) => string;
  /** The format and quality chosen for the next order, which a new watch takes. */
  choice: () => { format: string; quality: string };
  addTasks: (jobs: DownloadJob[]) => void;
}

/** The watched playlists: the list, the switches, the check, the new-videos prompt. */
export function useWatched(deps: WatchedDeps) {
  const [watched, setWatched] = useState<WatchedPlaylist[]>([]);
  const [watchChecking, setWatchChecking] = useState(false);
  const [watchAdding, setWatchAdding] = useState(false);
  const [unwatchBusy, setUnwatchBusy] = useState(false);
  const [watchError, setWatchError] = useState<string | null>(null);
  const [watchNotice, setWatchNotice] = useState<WatchNewPayload | null>(null);
  const [watchGlobalPaused, setWatchGlobalPaused] = useState(false);
  const [confirmUnwatchId, setConfirmUnwatchId] = useState<string | null>(null);
  const { tr } = deps;

  // Switches change the page's copy only once the core has taken them.
  const watchSwitch = async (call: () => Promise<unknown>, apply: () => void) => {
    try {
      await call();
      apply();
    } catch (error) {
      setWatchError(failureText(error));
    }
  };
  const patchWatch = (id: string, change: Partial<WatchedPlaylist>) =>
    setWatched((prev) => prev.map((p) => (p.id === id ? { ...p, ...change } : p)));

  const handlers = useStableHandlers({
    setWatched,
    setWatchError,
    setConfirmUnwatchId,
    setWatchNotice,
    setWatchGlobalPaused,
    refresh: () => api.listWatchedPlaylists().then(setWatched, noop),
    /** Entering the view: no old error, a fresh list and pause switch. */
    load() {
      setWatchError(null);
      api.listWatchedPlaylists().then(setWatched, noop);
      api.getWatchPaused().then(setWatchGlobalPaused, (e) => setWatchError(failureText(e)));
    },

    async add(text: string, autoDownload: boolean) {
      setWatchError(null);
      const link = normalizePlaylistUrl(text);
      if (link === null) {
        setWatchError(tr("notAPlaylist"));
        return;
      }
      setWatchAdding(true);
      try {
        const result = await api.analyzeUrls([link], []);
        const list = result.playlists?.[0];
        const firstInList = result.videos.find((v) => v.playlistId);
        const id = list?.id ?? firstInList?.playlistId ?? null;
        if (!id) {
          // No playlist came back: a link that is none, or the analysis could not reach the
          // site (no network), which its warning says.
          setWatchError(result.warnings[0] ?? tr("notAPlaylist"));
          return;
        }
        const { format, quality } = deps.choice();
        const stored = await api.watchPlaylist({
          id,
          title: list ? list.title : (result.videos[0]?.playlistTitle ?? "Playlist"),
          url: link,
          videoIds: result.videos.map((v) => v.id),
          autoDownload,
          format,
          quality,
        });
        setWatched((prev) => [...prev.filter((p) => p.id !== stored.id), stored]);
      } catch (error) {
        setWatchError(errorText(error, tr("analyzeFailed")));
      } finally {
        setWatchAdding(false);
      }
    },

    async checkNow() {
      setWatchError(null);
      setWatchChecking(true);
      try {
        const found = await api.checkWatchedPlaylists();
        setWatched(await api.listWatchedPlaylists());
        if (found.length > 0) setWatchNotice(found[0]);
      } catch (error) {
        setWatchError(failureText(error));
      } finally {
        setWatchChecking(false);
      }
    },

    askRemove(id: string) {
      setWatchError(null);
      setConfirmUnwatchId(id);
    },
    toggleAuto: (id: string, enabled: boolean) =>
      void watchSwitch(() => api.setWatchAutoDownload(id, enabled), () => patchWatch(id, { autoDownload: enabled })),
    togglePaused: (id: string, paused: boolean) =>
      void watchSwitch(() => api.setWatchPaused(id, paused), () => patchWatch(id, { paused })),
    toggleGlobal: (paused: boolean) =>
      void watchSwitch(() => api.setWatchGlobalPaused(paused), () => setWatchGlobalPaused(paused)),

    async confirmUnwatch() {
      const id = confirmUnwatchId;
      if (id === null || unwatchBusy) return;
      setUnwatchBusy(true);
      try {
        await api.unwatchPlaylist(id);
        setWatched((prev) => prev.filter((p) => p.id !== id));
        setConfirmUnwatchId(null);
      } catch (error) {
        setWatchError(failureText(error));
      } finally {
        setUnwatchBusy(false);
      }
    },

    async downloadNewVideos(notice: WatchNewPayload) {
      try {
        const jobs = await api.startDownloads({
          videos: notice.videos.map((v) => ({ ...v, selected: true })),
          format: notice.playlist.format,
          quality: notice.playlist.quality,
        });
        deps.addTasks(jobs);
        setWatchNotice(null);
      } catch {
        // The prompt stays.
      }
    },
  });

  return {
    watched,
    watchChecking,
    watchAdding,
    unwatchBusy,
    watchError,
    watchNotice,
    watchGlobalPaused,
    confirmUnwatchId,
    ...handlers,
  };
}
