import type { SetStateAction } from "react";
import { api, errorText } from "../bridge";
import type { DownloadJob, VideoItem } from "../bridge";
import {
  buildPlaylistLink,
  classifySite,
  mergeLinksIntoBox,
  parseLinkInput,
  playlistLink,
  readyForNextLine,
} from "../links";
import type { ChoiceStore } from "./choice";
import { mergeCreated, type QueueStore } from "./queue";
import type { SchedulesStore } from "./schedules";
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
import type { SettingsStore } from "./settings";
import { Store } from "./store";
import type { UpdatesStore } from "./updates";
import type { ViewStore } from "./view";
import type { WatchedStore } from "./watched";
import { UNKNOWN_FAILURE } from "./ytdlpUpdate";

const noop = () => {};

export interface AnalysisState {
  /** The paste box. */
  input: string;
  /** Grows when the box should take the focus. */
  focusNonce: number;
  analyzing: boolean;
  homeError: string | null;
  selectionVideos: VideoItem[];
  selectionOpen: boolean;
  playlistLinkHint: string | null;
  scheduleError: string | null;
  exportHint: string | null;
  /** The other-sites notice. */
  rightsOpen: boolean;
}

export interface AnalysisStores {
  settings: SettingsStore;
  choice: ChoiceStore;
  view: ViewStore;
  queue: QueueStore;
  watched: WatchedStore;
  schedules: SchedulesStore;
  updates: UpdatesStore;
}

/**
 * The paste box and what comes of it: the analysis, the other-sites notice, the selection
 * dialog's list and what its buttons order. An order goes into the queue or the schedules; a
 * playlist to watch into the watched list.
 */
export class AnalysisStore extends Store<AnalysisState> {
  constructor(private readonly s: AnalysisStores) {
    super({
      input: "",
      focusNonce: 0,
      analyzing: false,
      homeError: null,
      selectionVideos: [],
      selectionOpen: false,
      playlistLinkHint: null,
      scheduleError: null,
      exportHint: null,
      rightsOpen: false,
    });
  }

  /** Every change to the box is made to the text current when it is applied. */
  readonly setInput = (next: SetStateAction<string>) =>
    this.patch((a) => ({ input: typeof next === "function" ? next(a.input) : next }));
  readonly setHomeError = (homeError: string | null) => this.patch({ homeError });
  readonly setExportHint = (exportHint: string | null) => this.patch({ exportHint });
  readonly focusBox = () => this.patch((a) => ({ focusNonce: a.focusNonce + 1 }));
  readonly analyze = () => void this.analyzeInput();
  readonly closeRights = () => this.patch({ rightsOpen: false });

  /** The other-sites notice accepted: remembered, then the analysis runs after the save. */
  readonly acceptRights = async () => {
    const { settings } = this.s;
    this.closeRights();
    if (settings.current()) await settings.storeSettings((x) => ({ ...x, rightsNoticeAccepted: true }), true);
    await this.analyzeInput(true);
  };

  /** The Home page's video/audio switch. */
  readonly setAudioOnly = (audioOnly: boolean) =>
    this.s.choice.setAudioOnly(audioOnly, this.s.settings.current()?.defaultQuality);

  /** Exports the links of `videos`; the schedules view uses it for a schedule's videos too. */
  readonly exportLinks = async (videos: readonly VideoItem[]) => {
    const { tr } = this.s.settings;
    const urls = videoLinks(videos);
    if (urls.length === 0) return;
    try {
      const path = await api.exportLinkList(urls);
      if (path === null) return;
      this.setExportHint(tr("linksExported"));
      this.s.schedules.setStatus(tr("linksExported"));
    } catch (error) {
      const text = errorText(error, tr("analyzeFailed"));
      this.setExportHint(text);
      this.s.schedules.setStatus(text);
    }
  };

  /** The selection dialog's actions. */
  readonly selection = {
    onToggle: (video: VideoItem) => this.setVideos((prev) => toggleVideo(prev, video)),
    onSelectAll: () => this.setVideos(selectAllVideos),
    onClearAll: () => this.setVideos(clearAllVideos),
    onInvert: () => this.setVideos(invertVideos),
    onReorder: (keys: string[]) => this.setVideos((prev) => reorderVideos(prev, keys)),
    onAudioChange: (id: string, code: string | null) => this.setVideos((prev) => setAudio(prev, id, code)),
    onCreatePlaylistLink: () => this.createPlaylistLink(),
    onDownload: () => void this.startSelected(),
    onSchedule: (startAt: string) => void this.scheduleSelected(startAt),
    onExportLinks: () => void this.exportLinks(this.chosen()),
    onWatchPlaylist: (id: string) => void this.watchPlaylist(id),
    onClose: () => this.patch({ selectionOpen: false, scheduleError: null, exportHint: null }),
  };

  private setVideos(change: (prev: VideoItem[]) => VideoItem[]) {
    this.patch((a) => ({ selectionVideos: change(a.selectionVideos) }));
  }

  private chosen() {
    return selectionOf(this.get().selectionVideos);
  }

  private async probeAudio(videos: VideoItem[]) {
    const urls = videos.filter((v) => v.available).map((v) => v.url);
    if (urls.length === 0) return;
    try {
      const answer = await api.probeAudioLanguages(urls);
      const found = new Map(answer.map((r) => [r.id, r.audioLanguages]));
      this.setVideos((prev) => prev.map((v) => (found.has(v.id) ? { ...v, audioLanguages: found.get(v.id)! } : v)));
    } catch {
      // The videos keep the tracks they had.
    }
  }

  private async analyzeInput(skipRightsCheck = false) {
    const { tr } = this.s.settings;
    this.setHomeError(null);
    const text = this.get().input;
    const { urls, invalid, queries } = parseLinkInput(text);
    if (text.trim() === "") {
      this.setHomeError(tr("emptyInput"));
      return;
    }
    if (urls.length === 0 && queries.length === 0) {
      this.setHomeError(tr(invalid.length > 0 ? "invalidUrl" : "emptyInput"));
      return;
    }
    const otherSite = urls.some((url) => {
      const site = classifySite(url);
      return site !== null && site !== "youtube";
    });
    if (!skipRightsCheck && this.s.settings.current()?.rightsNoticeAccepted !== true && otherSite) {
      this.patch({ rightsOpen: true });
      return;
    }
    this.patch({ analyzing: true });
    try {
      const result = await api.analyzeUrls(urls, queries);
      const videos = result.videos.map((v) => ({
        ...v,
        selected: v.available,
        audioLanguages: v.audioLanguages ?? [],
        selectedAudio: v.selectedAudio ?? null,
      }));
      if (videos.length === 0) {
        this.setHomeError(tr(result.invalidUrls.length > 0 ? "invalidUrl" : "noVideosFound"));
        return;
      }
      this.patch({ selectionVideos: videos, selectionOpen: true });
      this.s.view.set("downloads");
      this.patch({ playlistLinkHint: null, scheduleError: null, exportHint: null });
      void this.probeAudio(videos);
      if (result.invalidUrls.length > 0) this.setHomeError(tr("invalidUrl"));
    } catch (error) {
      // The core says why an analysis failed (a missing tool, the browser for cookies); one
      // that failed without a word has a cause nobody named.
      const own = errorText(error, "");
      this.setHomeError(own !== "" ? own : tr("analyzeFailed"));
      void this.s.updates.runAutoYtdlpUpdate(own !== "" ? null : UNKNOWN_FAILURE);
    } finally {
      this.patch({ analyzing: false });
    }
  }

  private async startSelected() {
    const { tr } = this.s.settings;
    const videos = this.chosen();
    if (videos.length === 0) return;
    const { format, quality } = this.s.choice.get();
    let created: DownloadJob[];
    try {
      created = await api.startDownloads({ videos, format, quality });
    } catch (error) {
      // A rejection without text still says the order failed, never "[object Object]".
      this.patch({ scheduleError: errorText(error, tr("failed")) });
      return;
    }
    this.patch({ selectionOpen: false, selectionVideos: [] });
    // The box keeps the ordered links; the next one typed goes on a line of its own.
    this.setInput((prev) => readyForNextLine(prev));
    const { queue } = this.s;
    try {
      queue.setTasks(await api.getQueue());
    } catch {
      queue.setTasks((prev) => mergeCreated(prev, created));
    }
  }

  private async scheduleSelected(startAt: string) {
    const { tr } = this.s.settings;
    const videos = this.chosen();
    if (videos.length === 0) return;
    const when = parseStartAt(startAt);
    if (when === null || when.getTime() <= Date.now()) {
      this.patch({ scheduleError: tr("scheduleNeedTime") });
      return;
    }
    const { format, quality } = this.s.choice.get();
    try {
      await api.createSchedule({ videos, format, quality, startsAt: when.toISOString() });
    } catch (error) {
      this.patch({ scheduleError: errorText(error, tr("scheduleNeedTime")) });
      return;
    }
    this.patch({ scheduleError: null, selectionOpen: false, selectionVideos: [] });
    const { schedules } = this.s;
    try {
      schedules.listed(await api.listSchedules());
    } catch {
      // The schedules view keeps its list until its next read.
    }
    schedules.setStatus(tr("scheduleSaved"));
    this.s.view.set("schedule");
  }

  private createPlaylistLink() {
    const { tr } = this.s.settings;
    // A YouTube list can only play YouTube videos: the ids of other sites name nothing there.
    const youtube = this.chosen().filter((v) => classifySite(v.webpageUrl || v.url) === "youtube");
    const link = buildPlaylistLink(youtube.map((v) => v.id));
    if (link === null) {
      this.patch({ playlistLinkHint: tr("playlistLinkNeedTwo") });
      return;
    }
    try {
      void navigator.clipboard.writeText(link).catch(noop);
    } catch {
      // No clipboard: the link still goes into the paste box.
    }
    // A line of its own below what the box holds: nothing the user typed is lost.
    this.setInput((prev) => mergeLinksIntoBox(prev, [link]));
    this.patch({ playlistLinkHint: tr("playlistLinkCopied"), homeError: null });
  }

  private async watchPlaylist(playlistId: string) {
    const { watched } = this.s;
    const members = this.get().selectionVideos.filter((v) => v.playlistId === playlistId);
    const title = members.find((v) => v.playlistTitle)?.playlistTitle || "Playlist";
    if (watched.get().list.some((w) => w.id === playlistId)) {
      watched.askRemove(playlistId);
      return;
    }
    const { format, quality } = this.s.choice.get();
    try {
      const stored = await api.watchPlaylist({
        id: playlistId,
        title,
        url: playlistLink(playlistId),
        videoIds: members.map((v) => v.id),
        autoDownload: false,
        format,
        quality,
      });
      watched.keep(stored);
    } catch {
      // The button keeps offering to watch.
    }
  }
}
