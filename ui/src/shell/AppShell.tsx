import { useEffect, useMemo, useState, type ReactNode } from "react";
import { api, errorText } from "../bridge";
import type { AppSettings, DownloadJob, HistoryItem, VideoItem, WatchedPlaylist } from "../bridge";
import { Sidebar, type ViewId } from "../components/Sidebar";
import { HomePage } from "../pages/HomePage";
import { exportVideoLinks } from "../pages/actions";
import { videoFromLink } from "../pages/historyLinks";
import { isUnfinished } from "../pages/TaskCard";
import { applyTheme, resolveTheme } from "./theme";
import { applyProgress, applyStatus, requeueFailed } from "./tasks";
import { useQueue, useQueueIds } from "./queueStore";
import { useSettings } from "./settings";
import { useNotices } from "./notices";
import { useUpdates } from "./updates";
import { useHistory, useStats } from "./history";
import { useSchedules } from "./schedules";
import { useWatched } from "./watched";
import { useAnalysis } from "./analysis";
import { useDeepLinks } from "./deepLinks";
import { useCoreEvents } from "./coreEvents";
import { useStableHandlers } from "./useStable";
import { LoadingScreen } from "./LoadingScreen";
import {
  AboutPage,
  DiagnosticsDialog,
  DownloadsView,
  HistoryPage,
  NewVideosDialog,
  preloadViews,
  RightsDialog,
  SchedulesPage,
  SettingsPage,
  StopWatchingDialog,
  ToolsPage,
  VideoSelectDialog,
  WatchPage,
  YtdlpUpdatedNotice,
} from "./views";
import { Toast } from "./Toast";
import { UpdateBanner } from "./UpdateBanner";
import { appVersion } from "../version";

export type { AppUpdateState } from "./updates";

const noop = () => {};

/** A failed start-up step as text: an error's message, else the value itself. */
const failureText = (error: unknown) => errorText(error, String(error));

/**
 * The page's root. Each concern keeps its state, commands and events in a hook of its own
 * (settings, the queue, analysis and selection, history, watched playlists, schedules, updates,
 * deep links and the clipboard, notices); the shell starts them up, wires the core's events to
 * them and lays out the views.
 */
export function AppShell() {
  const [view, setView] = useState<ViewId>("home");
  // A failed first step keeps the loading screen up with its error and a way to try again.
  const [startFailure, setStartFailure] = useState<string | null>(null);
  const [startRun, setStartRun] = useState(0);

  const notices = useNotices();
  const queue = useQueue();
  const queueCount = useQueueIds(queue.store).length;
  const stats = useStats();
  const settings = useSettings((saved) => analysis.takeDefaults(saved));
  const { tr, t } = settings;
  const updates = useUpdates({
    tr,
    setSettingsStatus: settings.setSettingsStatus,
    retryFailedTasks: () => queue.setTasks(requeueFailed),
    unfinishedDownloads: () => queue.store.getTasks().filter((task) => isUnfinished(task.status)).length,
  });
  const history = useHistory(tr);
  const schedules = useSchedules();
  const addTasks = (jobs: DownloadJob[]) => queue.setTasks((prev) => [...prev, ...jobs]);
  const watched = useWatched({ tr, choice: () => analysis.choice(), addTasks });
  const analysis = useAnalysis({
    tr,
    currentSettings: settings.current,
    storeSettings: settings.storeSettings,
    setView,
    runAutoYtdlpUpdate: updates.runAutoYtdlpUpdate,
    setTasks: queue.setTasks,
    watched: watched.watched,
    setWatched: watched.setWatched,
    setWatchError: watched.setWatchError,
    setConfirmUnwatchId: watched.setConfirmUnwatchId,
    setScheduleList: schedules.setScheduleList,
    setSchedulesStatus: schedules.setSchedulesStatus,
  });
  const links = useDeepLinks({
    ready: settings.settings !== null,
    tr,
    setInput: analysis.setInput,
    setHomeError: analysis.setHomeError,
    showHome: () => {
      setView("home");
      analysis.focusBox();
    },
    showToast: notices.showToast,
  });

  // Start-up; Retry runs it again from the first step.
  useEffect(() => {
    let live = true;
    (async () => {
      let loaded = false;
      try {
        const stored = await api.getSettings();
        if (!live) return;
        loaded = true;
        settings.load(stored);
        analysis.takeDefaults(stored);

        const [tasks, found, watchList, scheduleList, paused] = await Promise.all([
          api.getQueue(),
          api.getBinaryVersions(),
          api.listWatchedPlaylists().catch((): WatchedPlaylist[] => []),
          // Kept as the failure, so the view can say why there is no list.
          api.listSchedules().catch((error: unknown) => ({ failed: error })),
          api.getWatchPaused(),
        ]);
        if (!live) return;
        queue.setTasks(tasks);
        watched.setWatched(watchList);
        watched.setWatchGlobalPaused(paused);
        if (Array.isArray(scheduleList)) schedules.setScheduleList(scheduleList);
        else schedules.notListed(scheduleList.failed);

        api.getDownloadStats().then((s) => live && stats.setStats(s), noop);
        api.appCheckUpdate().then((info) => live && updates.offerAppUpdate(info), noop);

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
        updates.renewVersions(latest);
      } catch (error) {
        if (!live) return;
        const text = failureText(error);
        analysis.setHomeError(text);
        if (!loaded) setStartFailure(text);
      }
    })();
    return () => {
      live = false;
    };
    // The hooks' handlers never change; only Retry starts this again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [startRun]);

  const current = settings.settings;
  useEffect(() => {
    if (current) applyTheme(current.theme);
  }, [current?.theme]);

  // Once the first view is drawn, the rest of the page loads behind it.
  const started = current !== null;
  useEffect(() => {
    if (started) preloadViews();
  }, [started]);

  // The core's events, each handed to the concern that owns it.
  const events = useStableHandlers({
    progress: (p: Parameters<typeof applyProgress>[1]) => queue.setTasks((prev) => applyProgress(prev, p)),
    status(p: Parameters<typeof applyStatus>[1]) {
      queue.setTasks((prev) => applyStatus(prev, p));
      if (p.status === "completed") stats.refresh();
      if (p.status === "failed") void updates.runAutoYtdlpUpdate(p.errorKind);
    },
    watchNew(payload: Parameters<typeof watched.setWatchNotice>[0]) {
      watched.setWatchNotice(payload);
      queue.refresh();
      watched.refresh();
    },
    clipboardUrls: links.clipboardUrls,
    scheduleUpdated() {
      schedules.refresh();
      queue.refresh();
    },
    notice: notices.showToast,
    downloadsQueued: () => queue.refresh(),
    appUpdateProgress: updates.appUpdateProgress,
    deepLink: links.deepLink,
    stop: links.stopAcks,
  });
  useCoreEvents(events);

  const shell = useStableHandlers({
    navigate(target: ViewId) {
      setView(target);
      switch (target) {
        case "home":
          stats.refresh();
          break;
        case "history":
          history.load();
          break;
        case "schedule":
          schedules.load();
          break;
        case "watch":
          watched.load();
          break;
        case "settings":
          settings.setSettingsDraft(settings.current());
          settings.setSettingsStatus(null);
          break;
        default:
          break;
      }
    },
    goHome: () => setView("home"),
    retryStart() {
      setStartFailure(null);
      analysis.setHomeError(null);
      setStartRun((n) => n + 1);
    },
    toggleTheme() {
      if (!settings.current()) return;
      void settings.storeSettings((s) => ({ ...s, theme: resolveTheme(s.theme) === "dark" ? "light" : "dark" }), true);
    },
    saveMediaOptions(changed: Partial<AppSettings>) {
      if (settings.current()) void settings.storeSettings((s) => ({ ...s, ...changed }), true);
    },
    openDiagnosticsFromSettings() {
      setView("home");
      updates.openDiagnostics();
    },
    async redownload(entry: HistoryItem) {
      const { format, quality } = analysis.choice();
      try {
        const jobs = await api.startDownloads({ videos: [videoFromLink(entry)], format, quality });
        addTasks(jobs);
        setView("downloads");
      } catch {
        // Not shown; the view stays.
      }
    },
    exportSchedule: (videos: VideoItem[]) =>
      void exportVideoLinks(videos, tr, analysis.setExportHint, schedules.setSchedulesStatus),
    openFile: (path: string) => void api.openFile(path).catch(noop),
    openFolder: (path: string) => void api.openFolder(path).catch(noop),
    openAppFolder: () => void api.openAppDataFolder().catch(noop),
  });

  const watchingIds = useMemo(() => watched.watched.map((w) => w.id), [watched.watched]);

  if (current === null || settings.settingsDraft === null) {
    return <LoadingScreen failure={startFailure} onRetry={shell.retryStart} retryLabel={t("retry")} />;
  }
  const shown = settings.shownSettings ?? current;
  const { appUpdate } = updates;
  const showBanner = appUpdate.info?.available === true && !updates.updateBannerDismissed && view !== "about";

  let body: ReactNode;
  switch (view) {
    case "home":
      body = (
        <HomePage
          input={analysis.input}
          onChange={analysis.setInput}
          onSubmit={analysis.analyze}
          audioOnly={analysis.format === "mp3"}
          onAudioOnlyChange={analysis.setAudioOnly}
          onOptionsChange={shell.saveMediaOptions}
          analyzing={analysis.analyzing}
          error={analysis.homeError}
          stats={stats.stats}
          settings={shown}
          focusNonce={analysis.focusNonce}
          t={t}
        />
      );
      break;
    case "downloads":
      body = (
        <DownloadsView
          queue={queue.store}
          missingComponent={updates.missingComponent}
          analyzing={analysis.analyzing}
          onOpenDiagnostics={updates.openDiagnostics}
          actions={queue.actions}
          t={t}
        />
      );
      break;
    case "history":
      body = (
        <HistoryPage
          items={history.historyItems}
          status={history.historyStatus}
          onClose={shell.goHome}
          onClear={history.clear}
          onExport={() => void history.exportPdf()}
          onRedownload={(entry) => void shell.redownload(entry)}
          onOpenFile={shell.openFile}
          t={t}
        />
      );
      break;
    case "schedule":
      body = (
        <SchedulesPage
          items={schedules.scheduleList}
          status={schedules.schedulesStatus}
          error={schedules.schedulesError}
          onClose={shell.goHome}
          onCancel={schedules.cancel}
          onRemove={schedules.remove}
          onExport={(schedule) => shell.exportSchedule(schedule.videos)}
          t={t}
        />
      );
      break;
    case "watch":
      body = (
        <WatchPage
          items={watched.watched}
          globalPaused={watched.watchGlobalPaused}
          checking={watched.watchChecking}
          adding={watched.watchAdding}
          error={watched.watchError}
          onClose={shell.goHome}
          onCheck={() => void watched.checkNow()}
          onAdd={(link, auto) => void watched.add(link, auto)}
          onRemove={watched.askRemove}
          onToggleAuto={watched.toggleAuto}
          onTogglePaused={watched.togglePaused}
          onToggleGlobal={watched.toggleGlobal}
          t={t}
        />
      );
      break;
    case "tools":
      body = <ToolsPage onOpenFile={shell.openFile} onOpenFolder={shell.openFolder} t={t} />;
      break;
    case "settings":
      body = (
        <SettingsPage
          settings={settings.settingsDraft}
          status={settings.settingsStatus}
          onChange={settings.setSettingsDraft}
          onSave={() => void settings.storeSettings(settings.settingsDraft!)}
          onBrowse={() => void browseDownloadFolder(settings.setSettingsDraft)}
          onCheckUpdate={() => void updates.checkYtdlpFromSettings()}
          onUpdateYtdlp={() => void updates.updateYtdlpFromSettings()}
          onClearCache={() => void updates.clearYtdlpCache()}
          onOpenAppFolder={shell.openAppFolder}
          onOpenDiagnostics={shell.openDiagnosticsFromSettings}
          onClose={shell.goHome}
          versions={updates.versions}
          t={t}
        />
      );
      break;
    case "about":
      body = (
        <AboutPage
          versions={updates.versions}
          update={appUpdate}
          onCheckUpdate={() => void updates.checkAppUpdate()}
          onInstallUpdate={() => void updates.installAppUpdate()}
          onConfirmCancelAndInstall={() => void updates.confirmCancelAndInstall()}
          onKeepDownloading={updates.keepDownloading}
          onClose={shell.goHome}
          t={t}
        />
      );
      break;
  }

  return (
    <div className="flex h-full bg-bg text-text">
      {notices.toast ? <Toast notice={notices.toast} /> : null}
      <Sidebar
        currentView={view}
        onNavigate={shell.navigate}
        queueCount={queueCount}
        watchCount={watched.watched.length}
        scheduleCount={schedules.scheduleList.filter((s) => s.status === "pending").length}
        appVersion={updates.versions?.appVersion ?? appVersion}
        theme={resolveTheme(shown.theme)}
        onToggleTheme={shell.toggleTheme}
        t={t}
      />
      <main className="flex min-w-0 flex-1 flex-col">
        {showBanner ? (
          <UpdateBanner
            version={appUpdate.info?.version ?? ""}
            onSee={() => shell.navigate("about")}
            onLater={updates.dismissBanner}
            t={t}
          />
        ) : null}
        <div data-pane="main" data-view={view} className="min-h-0 flex-1 overflow-y-auto">
          {body}
        </div>
      </main>
      {analysis.rightsOpen ? (
        <RightsDialog t={t} onAccept={() => void analysis.acceptRights()} onClose={analysis.closeRights} />
      ) : null}
      {analysis.selectionOpen ? (
        <VideoSelectDialog
          videos={analysis.selectionVideos}
          format={analysis.format}
          quality={analysis.quality}
          onFormatChange={analysis.setFormat}
          onQualityChange={analysis.setQuality}
          playlistLinkHint={analysis.playlistLinkHint}
          exportHint={analysis.exportHint}
          scheduleError={analysis.scheduleError}
          watchingIds={watchingIds}
          {...analysis.selection}
          t={t}
        />
      ) : null}
      {updates.diagnosticsOpen ? (
        <DiagnosticsDialog
          info={updates.diagnosticsReport}
          installing={updates.ytdlpInstalling}
          onCheckAgain={() => void updates.runDiagnostics()}
          onOpenFolder={shell.openAppFolder}
          onInstallYtdlp={() => void updates.installYtdlpFromDiagnostics()}
          onClose={updates.closeDiagnostics}
          t={t}
        />
      ) : null}
      {watched.watchNotice ? (
        <NewVideosDialog
          notice={watched.watchNotice}
          onDownload={() => void watched.downloadNewVideos(watched.watchNotice!)}
          onClose={() => watched.setWatchNotice(null)}
          t={t}
        />
      ) : null}
      {watched.confirmUnwatchId !== null ? (
        <StopWatchingDialog
          title={watched.watched.find((p) => p.id === watched.confirmUnwatchId)?.title ?? ""}
          error={watched.watchError}
          busy={watched.unwatchBusy}
          onConfirm={() => void watched.confirmUnwatch()}
          onClose={() => watched.setConfirmUnwatchId(null)}
          t={t}
        />
      ) : null}
      {updates.autoUpdatedOpen ? (
        <YtdlpUpdatedNotice version={updates.autoUpdatedVersion} onClose={updates.closeAutoUpdated} t={t} />
      ) : null}
    </div>
  );
}

/** The Settings page's Browse: the chosen folder goes into the draft, saved only by Save. */
async function browseDownloadFolder(setDraft: (change: (draft: AppSettings | null) => AppSettings | null) => void) {
  try {
    const folder = await api.chooseDownloadDirectory();
    if (folder !== null) setDraft((draft) => (draft ? { ...draft, downloadDirectory: folder } : draft));
  } catch {
    // Nothing chosen.
  }
}
