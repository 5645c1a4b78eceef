import { useRef, useState, type SetStateAction } from "react";
import { api, errorText } from "../bridge";
import type { AppSettings, DownloadJob, ScheduledDownload, VideoItem, WatchedPlaylist } from "../bridge";
import { classifySite, parseLinkInput } from "../links";
import type { TextKey } from "../texts";
import type { ViewId } from "../components/Sidebar";
import { selectionActions } from "../pages/actions";
import type { SettingsChange } from "./settings";
import { useStableHandlers } from "./useStable";
import { UNKNOWN_FAILURE } from "./ytdlpUpdate";

type Tr = (key: TextKey, params?: Record<string, string | number>) => string;

export interface AnalysisDeps {
  tr: Tr;
  currentSettings: () => AppSettings | null;
  storeSettings: (change: SettingsChange, keepChoice?: boolean) => Promise<void>;
  setView: (view: ViewId) => void;
  runAutoYtdlpUpdate: (kind: string | null | undefined) => Promise<void>;
  setTasks: (next: SetStateAction<DownloadJob[]>) => void;
  watched: WatchedPlaylist[];
  setWatched: (next: SetStateAction<WatchedPlaylist[]>) => void;
  setWatchError: (next: SetStateAction<string | null>) => void;
  setConfirmUnwatchId: (next: SetStateAction<string | null>) => void;
  setScheduleList: (next: SetStateAction<ScheduledDownload[]>) => void;
  setSchedulesStatus: (next: SetStateAction<string | null>) => void;
}

/**
 * The paste box and what comes of it: the analysis, the other-sites notice, the selection
 * dialog's list and choices, and the format and quality of the next order.
 */
export function useAnalysis(deps: AnalysisDeps) {
  const [input, setInputState] = useState("");
  const [focusNonce, setFocusNonce] = useState(0);
  const [analyzing, setAnalyzing] = useState(false);
  const [homeError, setHomeError] = useState<string | null>(null);
  const [selectionVideos, setSelectionVideos] = useState<VideoItem[]>([]);
  const [selectionOpen, setSelectionOpen] = useState(false);
  const [format, setFormat] = useState<string>("mp4");
  const [quality, setQuality] = useState<string>("1080");
  const [playlistLinkHint, setPlaylistLinkHint] = useState<string | null>(null);
  const [scheduleError, setScheduleError] = useState<string | null>(null);
  const [exportHint, setExportHint] = useState<string | null>(null);
  const [rightsOpen, setRightsOpen] = useState(false);
  // The box as last set, for an analysis started before the next render.
  const inputRef = useRef("");
  const { tr } = deps;

  /** Every change to the box is made to the text current when it is applied. */
  const setInput = (next: SetStateAction<string>) => {
    const value = typeof next === "function" ? next(inputRef.current) : next;
    inputRef.current = value;
    setInputState(value);
  };

  const probeAudio = async (videos: VideoItem[]) => {
    const urls = videos.filter((v) => v.available).map((v) => v.url);
    if (urls.length === 0) return;
    try {
      const answer = await api.probeAudioLanguages(urls);
      const found = new Map(answer.map((r) => [r.id, r.audioLanguages]));
      setSelectionVideos((prev) =>
        prev.map((v) => (found.has(v.id) ? { ...v, audioLanguages: found.get(v.id)! } : v)),
      );
    } catch {
      // The videos keep the tracks they had.
    }
  };

  const analyzeInput = async (skipRightsCheck = false) => {
    setHomeError(null);
    const text = inputRef.current;
    const { urls, invalid, queries } = parseLinkInput(text);
    if (text.trim() === "") {
      setHomeError(tr("emptyInput"));
      return;
    }
    if (urls.length === 0 && queries.length === 0) {
      setHomeError(tr(invalid.length > 0 ? "invalidUrl" : "emptyInput"));
      return;
    }
    const otherSite = urls.some((url) => {
      const site = classifySite(url);
      return site !== null && site !== "youtube";
    });
    if (!skipRightsCheck && deps.currentSettings()?.rightsNoticeAccepted !== true && otherSite) {
      setRightsOpen(true);
      return;
    }
    setAnalyzing(true);
    try {
      const result = await api.analyzeUrls(urls, queries);
      const videos = result.videos.map((v) => ({
        ...v,
        selected: v.available,
        audioLanguages: v.audioLanguages ?? [],
        selectedAudio: v.selectedAudio ?? null,
      }));
      if (videos.length === 0) {
        setHomeError(tr(result.invalidUrls.length > 0 ? "invalidUrl" : "noVideosFound"));
        return;
      }
      setSelectionVideos(videos);
      setSelectionOpen(true);
      deps.setView("downloads");
      setPlaylistLinkHint(null);
      setScheduleError(null);
      setExportHint(null);
      void probeAudio(videos);
      if (result.invalidUrls.length > 0) setHomeError(tr("invalidUrl"));
    } catch (error) {
      // The core says why an analysis failed (a missing tool, the browser for cookies); one
      // that failed without a word has a cause nobody named.
      const own = errorText(error, "");
      setHomeError(own !== "" ? own : tr("analyzeFailed"));
      void deps.runAutoYtdlpUpdate(own !== "" ? null : UNKNOWN_FAILURE);
    } finally {
      setAnalyzing(false);
    }
  };

  const selection = useStableHandlers(
    selectionActions({
      videos: selectionVideos,
      format,
      quality,
      watched: deps.watched,
      tr,
      setSelectionVideos,
      setSelectionOpen,
      setTasks: deps.setTasks,
      setScheduleError,
      setExportHint,
      setPlaylistLinkHint,
      setInput,
      setHomeError,
      setScheduleList: deps.setScheduleList,
      setSchedulesStatus: deps.setSchedulesStatus,
      setView: deps.setView,
      setWatched: deps.setWatched,
      setWatchError: deps.setWatchError,
      setConfirmUnwatchId: deps.setConfirmUnwatchId,
    }),
  );

  const handlers = useStableHandlers({
    setInput,
    setHomeError,
    setFormat,
    setQuality,
    setExportHint,
    /** The choice for the next order, as the settings give it. */
    takeDefaults(saved: AppSettings) {
      setFormat(saved.defaultFormat);
      setQuality(saved.defaultQuality);
    },
    choice: () => ({ format, quality }),
    focusBox: () => setFocusNonce((n) => n + 1),
    analyze: () => void analyzeInput(),
    /** The other-sites notice accepted: remembered, then the analysis runs after the save. */
    async acceptRights() {
      setRightsOpen(false);
      if (deps.currentSettings()) await deps.storeSettings((s) => ({ ...s, rightsNoticeAccepted: true }), true);
      await analyzeInput(true);
    },
    closeRights: () => setRightsOpen(false),
    // The Home page's video/audio switch.
    setAudioOnly(audioOnly: boolean) {
      if (audioOnly) {
        setFormat("mp3");
        return;
      }
      setFormat("mp4");
      const preferred = deps.currentSettings()?.defaultQuality;
      setQuality((q) => (q === "best" && preferred !== undefined && preferred !== "best" ? preferred : q));
    },
  });

  return {
    input,
    focusNonce,
    analyzing,
    homeError,
    selectionVideos,
    selectionOpen,
    format,
    quality,
    playlistLinkHint,
    scheduleError,
    exportHint,
    rightsOpen,
    selection,
    ...handlers,
  };
}
