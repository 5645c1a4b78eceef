import { useEffect, useMemo, useState, type ReactNode } from "react";
import { Sidebar } from "../components/Sidebar";
import { HomePage } from "../pages/HomePage";
import { applyProgress, applyStatus } from "../state/tasks";
import { useQueueIds } from "../state/queue";
import { useSettings } from "../state/settings";
import { useDeepLinks } from "../state/deepLinks";
import { PageState } from "../state/page";
import { useStore, useStorePart } from "../state/store";
import { resolveTheme, applyTheme } from "../state/theme";
import { useStableHandlers } from "../state/useStable";
import { useCoreEvents } from "./coreEvents";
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
import { ToastHost } from "./Toast";
import { UpdateBanner } from "./UpdateBanner";
import { appVersion } from "../version";
import type { Translate } from "../texts";

/**
 * The page's root: it lays out the views and hands each of the core's events to the store that
 * owns it. The state is the stores' (`state/`), one for each concern; what the user does goes to
 * their actions.
 */
export function AppShell() {
  const [page] = useState(() => new PageState());
  const view = useStore(page.view);
  const { failure: startFailure, run: startRun } = useStore(page.start);
  const queueCount = useQueueIds(page.queue).length;
  const stats = useStore(page.stats);
  const settings = useSettings(page.settings);
  const { t } = settings;
  const choice = useStore(page.choice);
  // The parts of the tools' state the shell shows; the dialogs follow the rest on their own.
  const versions = useStorePart(page.updates, (u) => u.versions);
  const missingComponent = useStorePart(page.updates, (u) => u.missingComponent);
  const appUpdate = useStorePart(page.updates, (u) => u.appUpdate);
  const bannerDismissed = useStorePart(page.updates, (u) => u.updateBannerDismissed);
  const history = useStore(page.history);
  const schedules = useStore(page.schedules);
  const watched = useStore(page.watched);
  const analysis = useStore(page.analysis);
  const links = useDeepLinks(page);

  // Start-up; Retry runs it again from the first step.
  useEffect(() => page.startUp(), [page, startRun]);

  const current = settings.settings;
  useEffect(() => {
    if (current) applyTheme(current.theme);
  }, [current?.theme]);

  // Once the first view is drawn, the rest of the page loads behind it.
  const started = current !== null;
  useEffect(() => {
    if (started) preloadViews();
  }, [started]);

  // The core's events, each handed to the store that owns it.
  const events = useStableHandlers({
    progress: (p: Parameters<typeof applyProgress>[1]) => page.queue.setTasks((prev) => applyProgress(prev, p)),
    status(p: Parameters<typeof applyStatus>[1]) {
      page.queue.setTasks((prev) => applyStatus(prev, p));
      if (p.status === "completed") void page.stats.refresh();
      if (p.status === "failed") void page.updates.runAutoYtdlpUpdate(p.errorKind);
    },
    watchNew(payload: Parameters<typeof page.watched.setNotice>[0]) {
      page.watched.setNotice(payload);
      void page.queue.refresh();
      void page.watched.refresh();
    },
    clipboardUrls: links.clipboardUrls,
    scheduleUpdated() {
      void page.schedules.refresh();
      void page.queue.refresh();
    },
    notice: page.notices.showToast,
    downloadsQueued: () => void page.queue.refresh(),
    appUpdateProgress: page.updates.appUpdateProgress,
    deepLink: links.deepLink,
    stop: links.stopAcks,
  });
  useCoreEvents(events);

  const watchingIds = useMemo(() => watched.list.map((w) => w.id), [watched.list]);

  if (current === null || settings.draft === null) {
    return <LoadingScreen failure={startFailure} onRetry={page.retryStart} retryLabel={t("retry")} />;
  }
  const shown = settings.shown ?? current;
  const showBanner = appUpdate.info?.available === true && !bannerDismissed && view !== "about";

  let body: ReactNode;
  switch (view) {
    case "home":
      body = (
        <HomePage
          input={analysis.input}
          onChange={page.analysis.setInput}
          onSubmit={page.analysis.analyze}
          audioOnly={choice.format === "mp3"}
          onAudioOnlyChange={page.analysis.setAudioOnly}
          onOptionsChange={page.saveMediaOptions}
          analyzing={analysis.analyzing}
          error={analysis.homeError}
          stats={stats}
          settings={shown}
          focusNonce={analysis.focusNonce}
          t={t}
        />
      );
      break;
    case "downloads":
      body = (
        <DownloadsView
          queue={page.queue}
          missingComponent={missingComponent}
          analyzing={analysis.analyzing}
          onOpenDiagnostics={page.updates.openDiagnostics}
          actions={page.queue.actions}
          t={t}
        />
      );
      break;
    case "history":
      body = (
        <HistoryPage
          items={history.items}
          status={history.status}
          onClose={page.goHome}
          onClear={page.history.clear}
          onExport={() => void page.history.exportPdf()}
          onRedownload={(entry) => void page.redownload(entry)}
          onOpenFile={page.openFile}
          t={t}
        />
      );
      break;
    case "schedule":
      body = (
        <SchedulesPage
          items={schedules.list}
          status={schedules.status}
          error={schedules.error}
          onClose={page.goHome}
          onCancel={page.schedules.cancel}
          onRemove={page.schedules.remove}
          onExport={(schedule) => void page.analysis.exportLinks(schedule.videos)}
          t={t}
        />
      );
      break;
    case "watch":
      body = (
        <WatchPage
          items={watched.list}
          globalPaused={watched.globalPaused}
          checking={watched.checking}
          adding={watched.adding}
          error={watched.error}
          onClose={page.goHome}
          onCheck={() => void page.watched.checkNow()}
          onAdd={(link, auto) => void page.watched.add(link, auto)}
          onRemove={page.watched.askRemove}
          onToggleAuto={page.watched.toggleAuto}
          onTogglePaused={page.watched.togglePaused}
          onToggleGlobal={page.watched.toggleGlobal}
          t={t}
        />
      );
      break;
    case "tools":
      body = <ToolsPage onOpenFile={page.openFile} onOpenFolder={page.openFolder} t={t} />;
      break;
    case "settings":
      body = (
        <SettingsPage
          settings={settings.draft}
          status={settings.status}
          onChange={page.settings.setDraft}
          onSave={page.saveSettings}
          onBrowse={() => void page.browseDownloadFolder()}
          onCheckUpdate={() => void page.updates.checkYtdlpFromSettings()}
          onUpdateYtdlp={() => void page.updates.updateYtdlpFromSettings()}
          onClearCache={() => void page.updates.clearYtdlpCache()}
          onOpenAppFolder={page.openAppFolder}
          onOpenDiagnostics={page.openDiagnosticsFromSettings}
          onClose={page.goHome}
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
          onCheckUpdate={() => void page.updates.checkAppUpdate()}
          onInstallUpdate={() => void page.updates.installAppUpdate()}
          onConfirmCancelAndInstall={() => void page.updates.confirmCancelAndInstall()}
          onKeepDownloading={page.updates.keepDownloading}
          onClose={page.goHome}
          t={t}
        />
      );
      break;
  }

  return (
    <div className="flex h-full bg-bg text-text">
      <ToastHost notices={page.notices} />
      <Sidebar
        currentView={view}
        onNavigate={page.navigate}
        queueCount={queueCount}
        watchCount={watched.list.length}
        scheduleCount={schedules.list.filter((s) => s.status === "pending").length}
        appVersion={versions?.appVersion ?? appVersion}
        theme={resolveTheme(shown.theme)}
        onToggleTheme={page.toggleTheme}
        t={t}
      />
      <main className="flex min-w-0 flex-1 flex-col">
        {showBanner ? (
          <UpdateBanner
            version={appUpdate.info?.version ?? ""}
            onSee={() => page.navigate("about")}
            onLater={page.updates.dismissBanner}
            t={t}
          />
        ) : null}
        <div data-pane="main" data-view={view} className="min-h-0 flex-1 overflow-y-auto">
          {body}
        </div>
      </main>
      {analysis.rightsOpen ? (
        <RightsDialog t={t} onAccept={() => void page.analysis.acceptRights()} onClose={page.analysis.closeRights} />
      ) : null}
      {analysis.selectionOpen ? (
        <VideoSelectDialog
          videos={analysis.selectionVideos}
          format={choice.format}
          quality={choice.quality}
          onFormatChange={page.choice.setFormat}
          onQualityChange={page.choice.setQuality}
          playlistLinkHint={analysis.playlistLinkHint}
          exportHint={analysis.exportHint}
          scheduleError={analysis.scheduleError}
          watchingIds={watchingIds}
          {...page.analysis.selection}
          t={t}
        />
      ) : null}
      <UpdateDialogs page={page} t={t} />
      {watched.notice ? (
        <NewVideosDialog
          notice={watched.notice}
          onDownload={() => void page.watched.downloadNewVideos(watched.notice!)}
          onClose={() => page.watched.setNotice(null)}
          t={t}
        />
      ) : null}
      {watched.confirmUnwatchId !== null ? (
        <StopWatchingDialog
          title={watched.list.find((p) => p.id === watched.confirmUnwatchId)?.title ?? ""}
          error={watched.error}
          busy={watched.unwatchBusy}
          onConfirm={() => void page.watched.confirmUnwatch()}
          onClose={page.watched.closeRemove}
          t={t}
        />
      ) : null}
    </div>
  );
}

/**
 * The diagnostics dialog and the notice of an automatic yt-dlp update, drawn on their own:
 * opening or closing one draws the dialog and nothing of the page under it.
 */
function UpdateDialogs({ page, t }: { page: PageState; t: Translate }) {
  const updates = useStore(page.updates);
  return (
    <>
      {updates.diagnosticsOpen ? (
        <DiagnosticsDialog
          info={updates.diagnosticsReport}
          installing={updates.ytdlpInstalling}
          onCheckAgain={() => void page.updates.runDiagnostics()}
          onOpenFolder={page.openAppFolder}
          onInstallYtdlp={() => void page.updates.installYtdlpFromDiagnostics()}
          onClose={page.updates.closeDiagnostics}
          t={t}
        />
      ) : null}
      {updates.autoUpdatedOpen ? (
        <YtdlpUpdatedNotice version={updates.autoUpdatedVersion} onClose={page.updates.closeAutoUpdated} t={t} />
      ) : null}
    </>
  );
}
