import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  api,
  deepLinkReasonKey,
  errorText,
  onAppNotice,
  onAppUpdateProgress,
  onClipboardUrls,
  onDeepLinkResult,
  onDownloadProgress,
  onDownloadsQueued,
  onDownloadStatus,
  onScheduleUpdated,
  onWatchNew,
} from "../bridge";
import type {
  AppNotice,
  AppSettings,
  AppUpdateInfo,
  BinaryVersions,
  DeepLinkResult,
  DiagnosticsReport,
  DownloadJob,
  DownloadStats,
  HistoryItem,
  ScheduledDownload,
  Unlisten,
  VideoItem,
  WatchedPlaylist,
  WatchNewPayload,
} from "../bridge";
import { classifySite, isSupportedLink, mergeLinksIntoInput, normalizePlaylistUrl, parseLinkInput } from "../links";
import { translate, translator, type TextKey } from "../texts";
import { Sidebar, type ViewId } from "../components/Sidebar";
import { RightsDialog } from "../components/RightsDialog";
import { HomePage } from "../pages/HomePage";
import { DownloadsView } from "../pages/DownloadsPage";
import { HistoryPage } from "../pages/HistoryPage";
import { SchedulesPage } from "../pages/SchedulesPage";
import { WatchPage } from "../pages/WatchPage";
import { ToolsPage } from "../pages/ToolsPage";
import { SettingsPage } from "../pages/SettingsPage";
import { AboutPage } from "../pages/AboutPage";
import { VideoSelectDialog } from "../pages/VideoSelectDialog";
import { downloadActions, exportVideoLinks, selectionActions } from "../pages/actions";
import { DiagnosticsDialog } from "../pages/DiagnosticsDialog";
import { NewVideosDialog } from "../pages/NewVideosDialog";
import { StopWatchingDialog } from "../pages/StopWatchingDialog";
import { videoFromLink } from "../pages/historyLinks";
import { applyLanguage, applyTheme, resolveTheme } from "./theme";
import { mayAttemptUpdate, needsYtdlpUpdate, type AutoUpdateGuard } from "./ytdlpUpdate";
import {
  anyComponentMissing,
  applyProgress,
  applyStatus,
  reorderTasks,
  requeueFailed,
  updatePercent,
} from "./tasks";
import { LoadingScreen } from "./LoadingScreen";
import { Toast } from "./Toast";
import { UpdateBanner } from "./UpdateBanner";
import { YtdlpUpdatedNotice } from "./YtdlpUpdatedNotice";

export interface AppUpdateState {
  checking: boolean;
  installing: boolean;
  info: AppUpdateInfo | null;
  message: string | null;
  percent: number | null;
}

const TOAST_MS = 4000;
const ACK_DELAY_MS = 50;
const FALLBACK_VERSION = "1.2.0";

const noop = () => {};

/** A failed start-up step as text: an error's message, else the value itself. */
const failureText = (error: unknown) => errorText(error, String(error));

export function AppShell() {
  const [view, setView] = useState<ViewId>("home");
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [settingsDraft, setSettingsDraft] = useState<AppSettings | null>(null);
  const [input, setInput] = useState("");
  const [focusNonce, setFocusNonce] = useState(0);
  const [analyzing, setAnalyzing] = useState(false);
  const [homeError, setHomeError] = useState<string | null>(null);
  const [selectionVideos, setSelectionVideos] = useState<VideoItem[]>([]);
  const [selectionOpen, setSelectionOpen] = useState(false);
  const [format, setFormat] = useState<string>("mp4");
  const [quality, setQuality] = useState<string>("1080");
  const [tasks, setTasks] = useState<DownloadJob[]>([]);
  const [diagnosticsOpen, setDiagnosticsOpen] = useState(false);
  const [diagnosticsReport, setDiagnosticsReport] = useState<DiagnosticsReport | null>(null);
  const [versions, setVersions] = useState<BinaryVersions | null>(null);
  const [settingsStatus, setSettingsStatus] = useState<string | null>(null);
  const [missingComponent, setMissingComponent] = useState(false);
  const [historyItems, setHistoryItems] = useState<HistoryItem[]>([]);
  const [historyStatus, setHistoryStatus] = useState<string | null>(null);
  const [watched, setWatched] = useState<WatchedPlaylist[]>([]);
  const [watchChecking, setWatchChecking] = useState(false);
  const [watchAdding, setWatchAdding] = useState(false);
  const [unwatchBusy, setUnwatchBusy] = useState(false);
  const [watchError, setWatchError] = useState<string | null>(null);
  const [watchNotice, setWatchNotice] = useState<WatchNewPayload | null>(null);
  const [watchGlobalPaused, setWatchGlobalPaused] = useState(false);
  const [confirmUnwatchId, setConfirmUnwatchId] = useState<string | null>(null);
  const [autoUpdatedOpen, setAutoUpdatedOpen] = useState(false);
  const [autoUpdatedVersion, setAutoUpdatedVersion] = useState<string | null>(null);
  const [playlistLinkHint, setPlaylistLinkHint] = useState<string | null>(null);
  const [scheduleList, setScheduleList] = useState<ScheduledDownload[]>([]);
  const [schedulesStatus, setSchedulesStatus] = useState<string | null>(null);
  const [scheduleError, setScheduleError] = useState<string | null>(null);
  const [exportHint, setExportHint] = useState<string | null>(null);
  const [toast, setToast] = useState<AppNotice | null>(null);
  const [stats, setStats] = useState<DownloadStats | null>(null);
  const [rightsOpen, setRightsOpen] = useState(false);
  const [appUpdate, setAppUpdate] = useState<AppUpdateState>({
    checking: false,
    installing: false,
    info: null,
    message: null,
    percent: null,
  });
  const [updateBannerDismissed, setUpdateBannerDismissed] = useState(false);
  const [ytdlpInstalling, setYtdlpInstalling] = useState(false);
  // A failed first step keeps the loading screen up with its error and a way to try again.
  const [startFailure, setStartFailure] = useState<string | null>(null);
  const [startRun, setStartRun] = useState(0);

  // Values outside rendering.
  const guard = useRef<AutoUpdateGuard>({ inFlight: false, lastAttempt: 0, updatedThisSession: false });
  const handledDeepLinkIds = useRef(new Set<number>());
  const pendingDeepLinks = useRef<DeepLinkResult[]>([]);
  const deepLinksReady = useRef(false);
  const ackIds = useRef(new Set<number>());
  const ackTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The latest settings and paste box, for handlers that run outside a render.
  const settingsRef = useRef<AppSettings | null>(null);
  const inputRef = useRef("");
  settingsRef.current = settings;
  inputRef.current = input;

  const language = settings?.language ?? "en";
  const t = useMemo(() => translator(language), [language]);
  const currentLanguage = () => settingsRef.current?.language ?? "en";
  const tr = (key: TextKey, params?: Record<string, string | number>) =>
    translate(currentLanguage(), key, params);

  const showToast = (title: string, body: string) => setToast({ title, body });

  // Every new toast gets its own full four seconds.
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  const renewVersions = (v: BinaryVersions) => {
    setVersions(v);
    setMissingComponent(anyComponentMissing(v));
  };
  const refreshStats = () => api.getDownloadStats().then(setStats, noop);
  const refreshQueue = () => api.getQueue().then(setTasks, noop);
  const refreshWatched = () => api.listWatchedPlaylists().then(setWatched, noop);
  const refreshSchedules = () => api.listSchedules().then(setScheduleList, noop);

  // Start-up; Retry runs it again from the first step.
  useEffect(() => {
    let live = true;
    (async () => {
      let loaded = false;
      try {
        const stored = await api.getSettings();
        if (!live) return;
        loaded = true;
        setSettings(stored);
        setSettingsDraft(stored);
        setFormat(stored.defaultFormat);
        setQuality(stored.defaultQuality);
        applyTheme(stored.theme);
        applyLanguage(stored.language);

        const [queue, found, watchList, schedules, paused] = await Promise.all([
          api.getQueue(),
          api.getBinaryVersions(),
          api.listWatchedPlaylists().catch((): WatchedPlaylist[] => []),
          api.listSchedules().catch((): ScheduledDownload[] => []),
          api.getWatchPaused(),
        ]);
        if (!live) return;
        setTasks(queue);
        setWatched(watchList);
        setWatchGlobalPaused(paused);
        setScheduleList(schedules);

        api.getDownloadStats().then((s) => live && setStats(s), noop);
        api.appCheckUpdate().then((info) => {
          if (live && info.available) setAppUpdate((u) => ({ ...u, info }));
        }, noop);

        let latest = found;
        if (!found.ytdlp.installed) {
          try {
            await api.updateYtdlp();
            latest = await api.getBinaryVersions();
          } catch {
            latest = found;
          }
          if (!live) return;
        }
        renewVersions(latest);
      } catch (error) {
        if (!live) return;
        const text = failureText(error);
        setHomeError(text);
        if (!loaded) setStartFailure(text);
      }
    })();
    return () => {
      live = false;
    };
  }, [startRun]);

  const retryStart = () => {
    setStartFailure(null);
    setHomeError(null);
    setStartRun((n) => n + 1);
  };

  // Automatic yt-dlp update after failures that point to an outdated yt-dlp.
  const runAutoYtdlpUpdate = async (text: string) => {
    if (!needsYtdlpUpdate(text)) return;
    const g = guard.current;
    const now = Date.now();
    if (!mayAttemptUpdate(g, now)) return;
    g.inFlight = true;
    g.lastAttempt = now;
    try {
      const check = await api.checkYtdlpUpdate();
      if (!check.updateAvailable) return;
      const version = await api.updateYtdlp();
      g.updatedThisSession = true;
      renewVersions(await api.getBinaryVersions());
      setAutoUpdatedVersion(version);
      setAutoUpdatedOpen(true);
      await api.retryFailed();
      setTasks(requeueFailed);
    } catch {
      // A failed attempt ends silently; the guard keeps the next one 15 minutes away.
    } finally {
      g.inFlight = false;
    }
  };

  // Deep links.
  const handleDeepLinkResult = (result: DeepLinkResult) => {
    if (handledDeepLinkIds.current.has(result.id)) return;
    if (!deepLinksReady.current) {
      pendingDeepLinks.current.push(result);
      return;
    }
    handledDeepLinkIds.current.add(result.id);
    setView("home");
    setFocusNonce((n) => n + 1);
    const url = (result.url ?? "").trim();
    if (result.accepted && url !== "" && isSupportedLink(url)) {
      setInput((prev) => mergeLinksIntoInput(prev, [url]));
      setHomeError(null);
      showToast(tr("deepLinkTitle"), tr("deepLinkAdded"));
    } else {
      setHomeError(tr(deepLinkReasonKey(result.reason)));
    }
  };

  const scheduleAck = (id: number) => {
    ackIds.current.add(id);
    if (ackTimer.current !== null) clearTimeout(ackTimer.current);
    ackTimer.current = setTimeout(() => {
      ackTimer.current = null;
      const ids = [...ackIds.current];
      ackIds.current.clear();
      if (ids.length > 0) api.ackDeepLinkResults(ids).catch(noop);
    }, ACK_DELAY_MS);
  };

  // Results that came before the settings are shown once the settings are there.
  useEffect(() => {
    if (!settings) return;
    deepLinksReady.current = true;
    const waiting = pendingDeepLinks.current.splice(0);
    waiting.forEach(handleDeepLinkResult);
  }, [settings]);

  useEffect(() => {
    if (settings) applyTheme(settings.theme);
  }, [settings?.theme]);

  // The core's events. Each subscription starts on its own, so one that fails does not keep
  // the others from listening; the peek waits only for the deep-link subscription.
  const handlers = useRef({ handleDeepLinkResult, scheduleAck, runAutoYtdlpUpdate });
  handlers.current = { handleDeepLinkResult, scheduleAck, runAutoYtdlpUpdate };
  useEffect(() => {
    let live = true;
    const unlistens: Unlisten[] = [];
    const keep = (subscription: Promise<Unlisten>) =>
      subscription.then(
        (unlisten) => {
          if (live) unlistens.push(unlisten);
          else unlisten();
        },
        noop,
      );
    const deepLink = (result: DeepLinkResult) => {
      handlers.current.handleDeepLinkResult(result);
      handlers.current.scheduleAck(result.id);
    };

    keep(onDownloadProgress((p) => setTasks((prev) => applyProgress(prev, p))));
    keep(
      onDownloadStatus((p) => {
        setTasks((prev) => applyStatus(prev, p));
        if (p.status === "completed") refreshStats();
        if (p.status === "failed") {
          void handlers.current.runAutoYtdlpUpdate(`${p.error ?? ""} ${p.technicalDetails ?? ""}`);
        }
      }),
    );
    keep(
      onWatchNew((payload) => {
        setWatchNotice(payload);
        refreshQueue();
        refreshWatched();
      }),
    );
    keep(onClipboardUrls((urls) => setInput((prev) => mergeLinksIntoInput(prev, urls))));
    keep(
      onScheduleUpdated(() => {
        refreshSchedules();
        refreshQueue();
      }),
    );
    keep(onAppNotice((title, body) => showToast(title, body)));
    keep(onDownloadsQueued(() => refreshQueue()));
    keep(
      onAppUpdateProgress((downloaded, total) =>
        setAppUpdate((u) => ({ ...u, percent: updatePercent(downloaded, total) })),
      ),
    );
    keep(onDeepLinkResult(deepLink)).then(() => {
      if (!live) return;
      api
        .peekDeepLinkResults()
        .catch((): DeepLinkResult[] => [])
        .then((results) => {
          if (live) results.forEach(deepLink);
        });
    });

    return () => {
      live = false;
      unlistens.splice(0).forEach((unlisten) => unlisten());
      if (ackTimer.current !== null) clearTimeout(ackTimer.current);
      ackTimer.current = null;
    };
  }, []);

  // Shared actions.
  const adoptSettings = (saved: AppSettings) => {
    setSettings(saved);
    applyTheme(saved.theme);
    applyLanguage(saved.language);
  };

  const storeSettings = async (next: AppSettings, keepChoice = false) => {
    try {
      const saved = await api.saveSettings(next);
      adoptSettings(saved);
      setSettingsDraft(saved);
      if (!keepChoice) {
        setFormat(saved.defaultFormat);
        setQuality(saved.defaultQuality);
      }
      setSettingsStatus(translate(saved.language, "settingsSaved"));
    } catch (error) {
      setSettingsStatus(errorText(error, tr("analyzeFailed")));
      // The core can refuse after it has written the file (a shortcut it cannot use), so
      // the page takes what is stored rather than guess. When the file did change, the
      // edits are what it now holds and the Settings view shows that copy.
      try {
        const before = settingsRef.current;
        const stored = await api.getSettings();
        adoptSettings(stored);
        if (JSON.stringify(stored) !== JSON.stringify(before)) setSettingsDraft(stored);
      } catch {
        // The settings the page had stay.
      }
    }
  };

  const navigate = (target: ViewId) => {
    setView(target);
    switch (target) {
      case "home":
        refreshStats();
        break;
      case "history":
        setHistoryStatus(null);
        api.getHistory().then(setHistoryItems, noop);
        break;
      case "schedule":
        setSchedulesStatus(null);
        refreshSchedules();
        break;
      case "watch":
        setWatchError(null);
        refreshWatched();
        api.getWatchPaused().then(setWatchGlobalPaused, (e) => setWatchError(failureText(e)));
        break;
      case "settings":
        setSettingsDraft(settingsRef.current);
        setSettingsStatus(null);
        break;
      default:
        break;
    }
  };

  const runDiagnostics = async () => {
    try {
      setDiagnosticsReport(await api.getDiagnostics());
      setVersions(await api.getBinaryVersions());
    } catch {
      // The dialog keeps what it had.
    }
  };

  const installYtdlpFromDiagnostics = async () => {
    setYtdlpInstalling(true);
    try {
      await api.updateYtdlp();
      await runDiagnostics();
      renewVersions(await api.getBinaryVersions());
    } catch {
      await runDiagnostics();
    } finally {
      setYtdlpInstalling(false);
    }
  };

  const checkAppUpdate = async () => {
    setAppUpdate((u) => ({ ...u, checking: true, message: null }));
    try {
      const info = await api.appCheckUpdate();
      setAppUpdate((u) => ({
        ...u,
        checking: false,
        info,
        message: info.available
          ? tr("updateAvailableApp", { version: info.version ?? "" })
          : tr("appUpToDate", { version: info.current }),
      }));
    } catch (error) {
      setAppUpdate((u) => ({
        ...u,
        checking: false,
        message: `${tr("updateCheckFailed")}: ${errorText(error, "")}`,
      }));
    }
  };

  const installAppUpdate = async () => {
    setAppUpdate((u) => ({ ...u, installing: true, percent: 0, message: null }));
    try {
      await api.appInstallUpdate();
    } catch (error) {
      setAppUpdate((u) => ({ ...u, installing: false, message: errorText(error, tr("updateCheckFailed")) }));
    }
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
    if (!skipRightsCheck && settingsRef.current?.rightsNoticeAccepted !== true && otherSite) {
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
      setView("downloads");
      setPlaylistLinkHint(null);
      setScheduleError(null);
      setExportHint(null);
      void probeAudio(videos);
      if (result.invalidUrls.length > 0) setHomeError(tr("invalidUrl"));
    } catch (error) {
      const message = errorText(error, tr("analyzeFailed"));
      setHomeError(message);
      void runAutoYtdlpUpdate(message);
    } finally {
      setAnalyzing(false);
    }
  };

  const acceptRights = async () => {
    setRightsOpen(false);
    const current = settingsRef.current;
    if (current) await storeSettings({ ...current, rightsNoticeAccepted: true }, true);
    await analyzeInput(true);
  };

  const toggleTheme = () => {
    const current = settingsRef.current;
    if (!current) return;
    const theme = resolveTheme(current.theme) === "dark" ? "light" : "dark";
    void storeSettings({ ...current, theme }, true);
  };

  // The Settings page's maintenance actions.
  const browseDownloadFolder = async () => {
    try {
      const folder = await api.chooseDownloadDirectory();
      if (folder !== null) setSettingsDraft((draft) => (draft ? { ...draft, downloadDirectory: folder } : draft));
    } catch {
      // Nothing chosen.
    }
  };

  const checkYtdlpFromSettings = async () => {
    try {
      const check = await api.checkYtdlpUpdate();
      setSettingsStatus(
        check.updateAvailable ? tr("updateAvailable", { version: check.latest ?? "" }) : tr("upToDate"),
      );
    } catch {
      // Not shown.
    }
  };

  const updateYtdlpFromSettings = async () => {
    setSettingsStatus("Downloading yt-dlp...");
    try {
      const version = await api.updateYtdlp();
      setSettingsStatus(tr("updateSuccess", { version }));
      renewVersions(await api.getBinaryVersions());
    } catch (error) {
      setSettingsStatus(errorText(error, "Could not update yt-dlp."));
    }
  };

  const clearYtdlpCache = async () => {
    try {
      await api.clearYtdlpCache();
      setSettingsStatus(tr("cacheCleared"));
    } catch {
      // Not shown.
    }
  };

  const openDiagnosticsFromSettings = () => {
    setView("home");
    setDiagnosticsOpen(true);
    void runDiagnostics();
  };

  // The Home page's video/audio switch and media options.
  const setAudioOnly = (audioOnly: boolean) => {
    if (audioOnly) {
      setFormat("mp3");
      return;
    }
    setFormat("mp4");
    const preferred = settingsRef.current?.defaultQuality;
    setQuality((q) => (q === "best" && preferred !== undefined && preferred !== "best" ? preferred : q));
  };

  const saveMediaOptions = (changed: Partial<AppSettings>) => {
    const current = settingsRef.current;
    if (current) void storeSettings({ ...current, ...changed }, true);
  };

  const reorder = (ids: string[]) => {
    setTasks((prev) => reorderTasks(prev, ids));
    api.reorderQueue(ids).catch(noop);
  };

  const goHome = () => setView("home");

  const queueActions = downloadActions(setTasks, reorder);
  const selection = selectionActions({
    videos: selectionVideos,
    format,
    quality,
    watched,
    tr,
    setSelectionVideos,
    setSelectionOpen,
    setTasks,
    setScheduleError,
    setExportHint,
    setPlaylistLinkHint,
    setInput,
    setHomeError,
    setScheduleList,
    setSchedulesStatus,
    setView,
    setWatched,
    setWatchError,
    setConfirmUnwatchId,
  });

  // History.
  const redownload = async (entry: HistoryItem) => {
    try {
      const jobs = await api.startDownloads({ videos: [videoFromLink(entry)], format, quality });
      setTasks((prev) => [...prev, ...jobs]);
      setView("downloads");
    } catch {
      // Not shown; the view stays.
    }
  };

  const exportHistory = async () => {
    try {
      const saved = await api.exportHistoryPdf();
      if (saved !== null) setHistoryStatus(tr("pdfExported"));
    } catch {
      // Not shown.
    }
  };

  // Watched playlists.
  const addWatch = async (text: string, autoDownload: boolean) => {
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
        setWatchError(tr("notAPlaylist"));
        return;
      }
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
  };

  const checkWatchNow = async () => {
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
  };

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

  const confirmUnwatch = async () => {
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
  };

  const downloadNewVideos = async (notice: WatchNewPayload) => {
    try {
      const jobs = await api.startDownloads({
        videos: notice.videos.map((v) => ({ ...v, selected: true })),
        format: notice.playlist.format,
        quality: notice.playlist.quality,
      });
      setTasks((prev) => [...prev, ...jobs]);
      setWatchNotice(null);
    } catch {
      // The prompt stays.
    }
  };

  // Schedules.
  const cancelSchedule = (id: string) => {
    setScheduleList((prev) => prev.map((s) => (s.id === id ? { ...s, status: "cancelled" } : s)));
    api.cancelSchedule(id).catch(noop);
  };
  const removeSchedule = (id: string) => {
    setScheduleList((prev) => prev.filter((s) => s.id !== id));
    api.removeSchedule(id).catch(noop);
  };

  if (settings === null || settingsDraft === null) {
    return <LoadingScreen failure={startFailure} onRetry={retryStart} retryLabel={t("retry")} />;
  }

  const showBanner = appUpdate.info?.available === true && !updateBannerDismissed && view !== "about";

  let body: ReactNode;
  switch (view) {
    case "home":
      body = (
        <HomePage
          input={input}
          onChange={setInput}
          onSubmit={() => void analyzeInput()}
          audioOnly={format === "mp3"}
          onAudioOnlyChange={setAudioOnly}
          onOptionsChange={saveMediaOptions}
          analyzing={analyzing}
          error={homeError}
          stats={stats}
          settings={settings}
          focusNonce={focusNonce}
          t={t}
        />
      );
      break;
    case "downloads":
      body = (
        <DownloadsView
          tasks={tasks}
          missingComponent={missingComponent}
          analyzing={analyzing}
          onOpenDiagnostics={() => {
            setDiagnosticsOpen(true);
            void runDiagnostics();
          }}
          actions={queueActions}
          t={t}
        />
      );
      break;
    case "history":
      body = (
        <HistoryPage
          items={historyItems}
          status={historyStatus}
          onClose={goHome}
          onClear={() => {
            setHistoryItems([]);
            api.clearHistory().catch(noop);
          }}
          onExport={() => void exportHistory()}
          onRedownload={(entry) => void redownload(entry)}
          onOpenFile={(path) => void api.openFile(path).catch(noop)}
          t={t}
        />
      );
      break;
    case "schedule":
      body = (
        <SchedulesPage
          items={scheduleList}
          status={schedulesStatus}
          onClose={goHome}
          onCancel={cancelSchedule}
          onRemove={removeSchedule}
          onExport={(schedule) => void exportVideoLinks(schedule.videos, tr, setExportHint, setSchedulesStatus)}
          t={t}
        />
      );
      break;
    case "watch":
      body = (
        <WatchPage
          items={watched}
          globalPaused={watchGlobalPaused}
          checking={watchChecking}
          adding={watchAdding}
          error={watchError}
          onClose={goHome}
          onCheck={() => void checkWatchNow()}
          onAdd={(link, auto) => void addWatch(link, auto)}
          onRemove={(id) => {
            setWatchError(null);
            setConfirmUnwatchId(id);
          }}
          onToggleAuto={(id, enabled) =>
            void watchSwitch(() => api.setWatchAutoDownload(id, enabled), () => patchWatch(id, { autoDownload: enabled }))
          }
          onTogglePaused={(id, paused) =>
            void watchSwitch(() => api.setWatchPaused(id, paused), () => patchWatch(id, { paused }))
          }
          onToggleGlobal={(paused) =>
            void watchSwitch(() => api.setWatchGlobalPaused(paused), () => setWatchGlobalPaused(paused))
          }
          t={t}
        />
      );
      break;
    case "tools":
      body = (
        <ToolsPage
          onOpenFile={(path) => void api.openFile(path).catch(noop)}
          onOpenFolder={(path) => void api.openFolder(path).catch(noop)}
          t={t}
        />
      );
      break;
    case "settings":
      body = (
        <SettingsPage
          settings={settingsDraft}
          status={settingsStatus}
          onChange={setSettingsDraft}
          onSave={() => void storeSettings(settingsDraft)}
          onBrowse={() => void browseDownloadFolder()}
          onCheckUpdate={() => void checkYtdlpFromSettings()}
          onUpdateYtdlp={() => void updateYtdlpFromSettings()}
          onClearCache={() => void clearYtdlpCache()}
          onOpenAppFolder={() => void api.openAppDataFolder().catch(noop)}
          onOpenDiagnostics={openDiagnosticsFromSettings}
          onClose={goHome}
          versions={versions}
          t={t}
        />
      );
      break;
    case "about":
      body = (
        <AboutPage
          versions={versions}
          update={appUpdate}
          onCheckUpdate={() => void checkAppUpdate()}
          onInstallUpdate={() => void installAppUpdate()}
          onClose={goHome}
          t={t}
        />
      );
      break;
  }

  return (
    <div className="flex h-full bg-bg text-text">
      {toast ? <Toast notice={toast} /> : null}
      <Sidebar
        currentView={view}
        onNavigate={navigate}
        queueCount={tasks.length}
        watchCount={watched.length}
        scheduleCount={scheduleList.filter((s) => s.status === "pending").length}
        appVersion={versions?.appVersion ?? FALLBACK_VERSION}
        theme={resolveTheme(settings.theme)}
        onToggleTheme={toggleTheme}
        t={t}
      />
      <main className="flex min-w-0 flex-1 flex-col">
        {showBanner ? (
          <UpdateBanner
            version={appUpdate.info?.version ?? ""}
            onSee={() => navigate("about")}
            onLater={() => setUpdateBannerDismissed(true)}
            t={t}
          />
        ) : null}
        <div data-pane="main" data-view={view} className="min-h-0 flex-1 overflow-y-auto">
          {body}
        </div>
      </main>
      {rightsOpen ? (
        <RightsDialog t={t} onAccept={() => void acceptRights()} onClose={() => setRightsOpen(false)} />
      ) : null}
      {selectionOpen ? (
        <VideoSelectDialog
          videos={selectionVideos}
          format={format}
          quality={quality}
          onFormatChange={setFormat}
          onQualityChange={setQuality}
          playlistLinkHint={playlistLinkHint}
          exportHint={exportHint}
          scheduleError={scheduleError}
          watchingIds={watched.map((w) => w.id)}
          {...selection}
          t={t}
        />
      ) : null}
      {diagnosticsOpen ? (
        <DiagnosticsDialog
          info={diagnosticsReport}
          installing={ytdlpInstalling}
          onCheckAgain={() => void runDiagnostics()}
          onOpenFolder={() => void api.openAppDataFolder().catch(noop)}
          onInstallYtdlp={() => {
            if (!ytdlpInstalling) void installYtdlpFromDiagnostics();
          }}
          onClose={() => setDiagnosticsOpen(false)}
          t={t}
        />
      ) : null}
      {watchNotice ? (
        <NewVideosDialog
          notice={watchNotice}
          onDownload={() => void downloadNewVideos(watchNotice)}
          onClose={() => setWatchNotice(null)}
          t={t}
        />
      ) : null}
      {confirmUnwatchId !== null ? (
        <StopWatchingDialog
          title={watched.find((p) => p.id === confirmUnwatchId)?.title ?? ""}
          error={watchError}
          busy={unwatchBusy}
          onConfirm={() => void confirmUnwatch()}
          onClose={() => setConfirmUnwatchId(null)}
          t={t}
        />
      ) : null}
      {autoUpdatedOpen ? (
        <YtdlpUpdatedNotice version={autoUpdatedVersion} onClose={() => setAutoUpdatedOpen(false)} t={t} />
      ) : null}
    </div>
  );
}
