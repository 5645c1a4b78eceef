import { useRef, useState } from "react";
import { api, errorText } from "../bridge";
import type { AppUpdateInfo, BinaryVersions, DiagnosticsReport } from "../bridge";
import type { TextKey } from "../texts";
import { anyComponentMissing, updatePercent } from "./tasks";
import { mayAttemptUpdate, needsYtdlpUpdate, type AutoUpdateGuard } from "./ytdlpUpdate";
import { useStableHandlers } from "./useStable";

export interface AppUpdateState {
  checking: boolean;
  installing: boolean;
  info: AppUpdateInfo | null;
  message: string | null;
  percent: number | null;
  /** Unfinished downloads the install would cancel, while the user is asked about them. */
  confirmCancel: number | null;
}

type Tr = (key: TextKey, params?: Record<string, string | number>) => string;

export interface UpdatesDeps {
  tr: Tr;
  setSettingsStatus: (text: string | null) => void;
  /** After an automatic yt-dlp update: the failed downloads go back into the queue. */
  retryFailedTasks: () => void;
  /** Downloads that have not ended (queued, running or paused): the restart cancels them. */
  unfinishedDownloads: () => number;
}

/**
 * The tools and the application itself: the versions found, the diagnostics report, yt-dlp's
 * updates (asked for, from the diagnostics dialog, and automatic after failures that point to an
 * outdated yt-dlp) and the application's update.
 */
export function useUpdates(deps: UpdatesDeps) {
  const [versions, setVersions] = useState<BinaryVersions | null>(null);
  const [missingComponent, setMissingComponent] = useState(false);
  const [diagnosticsOpen, setDiagnosticsOpen] = useState(false);
  const [diagnosticsReport, setDiagnosticsReport] = useState<DiagnosticsReport | null>(null);
  const [ytdlpInstalling, setYtdlpInstalling] = useState(false);
  const [autoUpdatedOpen, setAutoUpdatedOpen] = useState(false);
  const [autoUpdatedVersion, setAutoUpdatedVersion] = useState<string | null>(null);
  const [updateBannerDismissed, setUpdateBannerDismissed] = useState(false);
  const [appUpdate, setAppUpdate] = useState<AppUpdateState>({
    checking: false,
    installing: false,
    info: null,
    message: null,
    percent: null,
    confirmCancel: null,
  });
  const guard = useRef<AutoUpdateGuard>({ inFlight: false, lastAttempt: 0, updatedThisSession: false });
  const { tr, setSettingsStatus } = deps;

  const renewVersions = (v: BinaryVersions) => {
    setVersions(v);
    setMissingComponent(anyComponentMissing(v));
  };

  const runDiagnostics = async () => {
    try {
      setDiagnosticsReport(await api.getDiagnostics());
      setVersions(await api.getBinaryVersions());
    } catch {
      // The dialog keeps what it had.
    }
  };

  const install = async (cancelDownloads: boolean) => {
    setAppUpdate((u) => ({ ...u, installing: true, percent: 0, message: null, confirmCancel: null }));
    try {
      await api.appInstallUpdate(cancelDownloads);
    } catch (error) {
      setAppUpdate((u) => ({ ...u, installing: false, message: errorText(error, tr("updateCheckFailed")) }));
    }
  };

  const handlers = useStableHandlers({
    renewVersions,
    runDiagnostics,
    /** A found update shows the banner, once the start-up check has answered. */
    offerAppUpdate(info: AppUpdateInfo) {
      if (info.available) setAppUpdate((u) => ({ ...u, info }));
    },
    appUpdateProgress(downloaded: number, total: number | null | undefined) {
      setAppUpdate((u) => ({ ...u, percent: updatePercent(downloaded, total) }));
    },
    openDiagnostics() {
      setDiagnosticsOpen(true);
      void runDiagnostics();
    },
    closeDiagnostics: () => setDiagnosticsOpen(false),
    closeAutoUpdated: () => setAutoUpdatedOpen(false),
    dismissBanner: () => setUpdateBannerDismissed(true),

    /** Automatic yt-dlp update after failures whose kind points to an outdated yt-dlp. */
    async runAutoYtdlpUpdate(kind: string | null | undefined) {
      if (!needsYtdlpUpdate(kind)) return;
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
        deps.retryFailedTasks();
      } catch {
        // A failed attempt ends silently; the guard keeps the next one 15 minutes away.
      } finally {
        g.inFlight = false;
      }
    },

    async installYtdlpFromDiagnostics() {
      if (ytdlpInstalling) return;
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
    },

    // The Settings page's maintenance actions.
    async checkYtdlpFromSettings() {
      try {
        const check = await api.checkYtdlpUpdate();
        setSettingsStatus(
          check.updateAvailable ? tr("updateAvailable", { version: check.latest ?? "" }) : tr("upToDate"),
        );
      } catch {
        // Not shown.
      }
    },
    async updateYtdlpFromSettings() {
      setSettingsStatus("Downloading yt-dlp...");
      try {
        const version = await api.updateYtdlp();
        setSettingsStatus(tr("updateSuccess", { version }));
        renewVersions(await api.getBinaryVersions());
      } catch (error) {
        setSettingsStatus(errorText(error, "Could not update yt-dlp."));
      }
    },
    async clearYtdlpCache() {
      try {
        await api.clearYtdlpCache();
        setSettingsStatus(tr("cacheCleared"));
      } catch {
        // Not shown.
      }
    },

    async checkAppUpdate() {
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
    },
    /** Asks first when the restart would cancel downloads. */
    async installAppUpdate() {
      const unfinished = deps.unfinishedDownloads();
      if (unfinished > 0) {
        setAppUpdate((u) => ({ ...u, confirmCancel: unfinished, message: null }));
        return;
      }
      await install(false);
    },
    async confirmCancelAndInstall() {
      await install(true);
    },
    keepDownloading: () => setAppUpdate((u) => ({ ...u, confirmCancel: null })),
  });

  return {
    versions,
    missingComponent,
    diagnosticsOpen,
    diagnosticsReport,
    ytdlpInstalling,
    autoUpdatedOpen,
    autoUpdatedVersion,
    updateBannerDismissed,
    appUpdate,
    ...handlers,
  };
}
