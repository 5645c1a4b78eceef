import { api, errorText } from "../bridge";
import type { WatchedPlaylist, WatchNewPayload } from "../bridge";
import { normalizePlaylistUrl } from "../links";
import type { ChoiceStore } from "./choice";
import type { QueueStore } from "./queue";
import type { SettingsStore } from "./settings";
import { Store } from "./store";

const noop = () => {};
const failureText = (error: unknown) => errorText(error, String(error));

export interface WatchedState {
  list: WatchedPlaylist[];
  checking: boolean;
  adding: boolean;
  unwatchBusy: boolean;
  error: string | null;
  /** New videos a check found, while the prompt asks about them. */
  notice: WatchNewPayload | null;
  globalPaused: boolean;
  /** The playlist the stop-watching dialog asks about. */
  confirmUnwatchId: string | null;
}

/**
 * The watched playlists: the list, the switches, the check, the new-videos prompt. A new watch
 * takes the next order's format and quality; the new videos' downloads go into the queue.
 */
export class WatchedStore extends Store<WatchedState> {
  constructor(
    private readonly settings: SettingsStore,
    private readonly choice: ChoiceStore,
    private readonly queue: QueueStore,
  ) {
    super({
      list: [],
      checking: false,
      adding: false,
      unwatchBusy: false,
      error: null,
      notice: null,
      globalPaused: false,
      confirmUnwatchId: null,
    });
  }

  readonly setList = (list: WatchedPlaylist[]) => this.patch({ list });
  readonly setError = (error: string | null) => this.patch({ error });
  readonly setNotice = (notice: WatchNewPayload | null) => this.patch({ notice });
  readonly setGlobalPaused = (globalPaused: boolean) => this.patch({ globalPaused });
  /** A stored watch, in place of any with its id, at the end. */
  readonly keep = (stored: WatchedPlaylist) =>
    this.patch((s) => ({ list: [...s.list.filter((p) => p.id !== stored.id), stored] }));

  readonly refresh = () => api.listWatchedPlaylists().then(this.setList, noop);

  /** Entering the view: no old error, a fresh list and pause switch. */
  readonly load = () => {
    this.setError(null);
    api.listWatchedPlaylists().then(this.setList, noop);
    api.getWatchPaused().then(this.setGlobalPaused, (e) => this.setError(failureText(e)));
  };

  readonly add = async (text: string, autoDownload: boolean) => {
    const { tr } = this.settings;
    this.setError(null);
    const link = normalizePlaylistUrl(text);
    if (link === null) {
      this.setError(tr("notAPlaylist"));
      return;
    }
    this.patch({ adding: true });
    try {
      const result = await api.analyzeUrls([link], []);
      const list = result.playlists?.[0];
      const firstInList = result.videos.find((v) => v.playlistId);
      const id = list?.id ?? firstInList?.playlistId ?? null;
      if (!id) {
        // No playlist came back: a link that is none, or the analysis could not reach the
        // site (no network), which its warning says.
        this.setError(result.warnings[0] ?? tr("notAPlaylist"));
        return;
      }
      const { format, quality } = this.choice.get();
      const stored = await api.watchPlaylist({
        id,
        title: list ? list.title : (result.videos[0]?.playlistTitle ?? "Playlist"),
        url: link,
        videoIds: result.videos.map((v) => v.id),
        autoDownload,
        format,
        quality,
      });
      this.keep(stored);
    } catch (error) {
      this.setError(errorText(error, tr("analyzeFailed")));
    } finally {
      this.patch({ adding: false });
    }
  };

  readonly checkNow = async () => {
    this.setError(null);
    this.patch({ checking: true });
    try {
      const found = await api.checkWatchedPlaylists();
      this.setList(await api.listWatchedPlaylists());
      if (found.length > 0) this.setNotice(found[0]);
    } catch (error) {
      this.setError(failureText(error));
    } finally {
      this.patch({ checking: false });
    }
  };

  /** Asks before a watch ends. */
  readonly askRemove = (id: string) => this.patch({ error: null, confirmUnwatchId: id });
  readonly closeRemove = () => this.patch({ confirmUnwatchId: null });

  readonly toggleAuto = (id: string, enabled: boolean) =>
    void this.watchSwitch(
      () => api.setWatchAutoDownload(id, enabled),
      () => this.patchWatch(id, { autoDownload: enabled }),
    );
  readonly togglePaused = (id: string, paused: boolean) =>
    void this.watchSwitch(() => api.setWatchPaused(id, paused), () => this.patchWatch(id, { paused }));
  readonly toggleGlobal = (paused: boolean) =>
    void this.watchSwitch(() => api.setWatchGlobalPaused(paused), () => this.setGlobalPaused(paused));

  readonly confirmUnwatch = async () => {
    const { confirmUnwatchId: id, unwatchBusy } = this.get();
    if (id === null || unwatchBusy) return;
    this.patch({ unwatchBusy: true });
    try {
      await api.unwatchPlaylist(id);
      this.patch((s) => ({ list: s.list.filter((p) => p.id !== id), confirmUnwatchId: null }));
    } catch (error) {
      this.setError(failureText(error));
    } finally {
      this.patch({ unwatchBusy: false });
    }
  };

  readonly downloadNewVideos = async (notice: WatchNewPayload) => {
    try {
      const jobs = await api.startDownloads({
        videos: notice.videos.map((v) => ({ ...v, selected: true })),
        format: notice.playlist.format,
        quality: notice.playlist.quality,
      });
      this.queue.addTasks(jobs);
      this.setNotice(null);
    } catch {
      // The prompt stays.
    }
  };

  // Switches change the page's copy only once the core has taken them.
  private async watchSwitch(call: () => Promise<unknown>, apply: () => void) {
    try {
      await call();
      apply();
    } catch (error) {
      this.setError(failureText(error));
    }
  }

  private patchWatch(id: string, change: Partial<WatchedPlaylist>) {
    this.patch((s) => ({ list: s.list.map((p) => (p.id === id ? { ...p, ...change } : p)) }));
  }
}
