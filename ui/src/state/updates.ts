import { api, errorText } from "../bridge";
import type { AppUpdateInfo, BinaryVersions, DiagnosticsReport } from "../bridge";
import { isUnfinished } from "./jobStatus";
import type { QueueStore } from "./queue";
import type { SettingsStore } from "./settings";
import { Store } from "./store";
import { anyComponentMissing, requeueFailed, updatePercent } from "./tasks";
import { mayAttemptUpdate, needsYtdlpUpdate, type AutoUpdateGuard } from "./ytdlpUpdate";

export interface AppUpdateState {
  checking: boolean;
  installing: boolean;
  info: AppUpdateInfo | null;
  message: string | null;
  percent: number | null;
  /** Unfinished downloads the install would cancel, while the user is asked about them. */
  confirmCancel: number | null;
}

export interface UpdatesState {
  versions: BinaryVersions | null;
  missingComponent: boolean;
  diagnosticsOpen: boolean;
  diagnosticsReport: DiagnosticsReport | null;
  ytdlpInstalling: boolean;
  autoUpdatedOpen: boolean;
  autoUpdatedVersion: string | null;
  updateBannerDismissed: boolean;
  appUpdate: AppUpdateState;
}

/**
 * The tools and the application itself: the versions found, the diagnostics report, yt-dlp's
 * updates (asked for, from the diagnostics dialog, and automatic after failures that point to an
 * outdated yt-dlp) and the application's update. The Settings page's maintenance actions write
 * its status line; an automatic update puts the failed downloads back into the queue, and the
 * application's install asks first about the queue's unfinished downloads.
 */
export class UpdatesStore extends Store<UpdatesState> {
  private readonly guard: AutoUpdateGuard = { inFlight: false, lastAttempt: 0, updatedThisSession: false };

  constructor(
    private readonly settings: SettingsStore,
    private readonly queue: QueueStore,
  ) {
    super({
      versions: null,
      missingComponent: false,
      diagnosticsOpen: false,
      diagnosticsReport: null,
      ytdlpInstalling: false,
      autoUpdatedOpen: false,
      autoUpdatedVersion: null,
      updateBannerDismissed: false,
      appUpdate: { checking: false, installing: false, info: null, message: null, percent: null, confirmCancel: null },
    });
  }

  private readonly patchApp = (change: (u: AppUpdateState) => AppUpdateState) =>
    this.patch((s) => ({ appUpdate: change(s.appUpdate) }));

  readonly renewVersions = (v: BinaryVersions) => this.patch({ versions: v, missingComponent: anyComponentMissing(v) });

  readonly runDiagnostics = async () => {
    try {
      this.patch({ diagnosticsReport: await api.getDiagnostics() });
      this.patch({ versions: await api.getBinaryVersions() });
    } catch {
      // The dialog keeps what it had.
    }
  };

  /** A found update shows the banner, once the start-up check has answered. */
  readonly offerAppUpdate = (info: AppUpdateInfo) => {
    if (info.available) this.patchApp((u) => ({ ...u, info }));
  };
  readonly appUpdateProgress = (downloaded: number, total: number | null | undefined) =>
    this.patchApp((u) => ({ ...u, percent: updatePercent(downloaded, total) }));
  readonly openDiagnostics = () => {
    this.patch({ diagnosticsOpen: true });
    void this.runDiagnostics();
  };
  readonly closeDiagnostics = () => this.patch({ diagnosticsOpen: false });
  readonly closeAutoUpdated = () => this.patch({ autoUpdatedOpen: false });
  readonly dismissBanner = () => this.patch({ updateBannerDismissed: true });

  /** Automatic yt-dlp update after failures whose kind points to an outdated yt-dlp. */
  readonly runAutoYtdlpUpdate = async (kind: string | null | undefined) => {
    if (!needsYtdlpUpdate(kind)) return;
    const g = this.guard;
    const now = Date.now();
    if (!mayAttemptUpdate(g, now)) return;
    g.inFlight = true;
    g.lastAttempt = now;
    try {
      const check = await api.checkYtdlpUpdate();
      if (!check.updateAvailable) return;
      const version = await api.updateYtdlp();
      g.updatedThisSession = true;
      this.renewVersions(await api.getBinaryVersions());
      this.patch({ autoUpdatedVersion: version, autoUpdatedOpen: true });
      await api.retryFailed();
      this.queue.setTasks(requeueFailed);
    } catch {
      // A failed attempt ends silently; the guard keeps the next one 15 minutes away.
    } finally {
      g.inFlight = false;
    }
  };

  readonly installYtdlpFromDiagnostics = async () => {
    if (this.get().ytdlpInstalling) return;
    this.patch({ ytdlpInstalling: true });
    try {
      await api.updateYtdlp();
      await this.runDiagnostics();
      this.renewVersions(await api.getBinaryVersions());
    } catch {
      await this.runDiagnostics();
    } finally {
      this.patch({ ytdlpInstalling: false });
    }
  };

  // The Settings page's maintenance actions.
  readonly checkYtdlpFromSettings = async () => {
    const { tr, setStatus } = this.settings;
    try {
      const check = await api.checkYtdlpUpdate();
      setStatus(check.updateAvailable ? tr("updateAvailable", { version: check.latest ?? "" }) : tr("upToDate"));
    } catch {
      // Not shown.
    }
  };
  readonly updateYtdlpFromSettings = async () => {
    const { tr, setStatus } = this.settings;
    setStatus("Downloading yt-dlp...");
    try {
      const version = await api.updateYtdlp();
      setStatus(tr("updateSuccess", { version }));
      this.renewVersions(await api.getBinaryVersions());
    } catch (error) {
      setStatus(errorText(error, "Could not update yt-dlp."));
    }
  };
  readonly clearYtdlpCache = async () => {
    try {
      await api.clearYtdlpCache();
      this.settings.setStatus(this.settings.tr("cacheCleared"));
    } catch {
      // Not shown.
    }
  };

  readonly checkAppUpdate = async () => {
    const { tr } = this.settings;
    this.patchApp((u) => ({ ...u, checking: true, message: null }));
    try {
      const info = await api.appCheckUpdate();
      this.patchApp((u) => ({
        ...u,
        checking: false,
        info,
        message: info.available
          ? tr("updateAvailableApp", { version: info.version ?? "" })
          : tr("appUpToDate", { version: info.current }),
      }));
    } catch (error) {
      this.patchApp((u) => ({ ...u, checking: false, message: `${tr("updateCheckFailed")}: ${errorText(error, "")}` }));
    }
  };
  /** Asks first when the restart would cancel downloads (queued, running or paused). */
  readonly installAppUpdate = async () => {
    const unfinished = this.queue.getTasks().filter((task) => isUnfinished(task.status)).length;
    if (unfinished > 0) {
      this.patchApp((u) => ({ ...u, confirmCancel: unfinished, message: null }));
      return;
    }
    await this.install(false);
  };
  readonly confirmCancelAndInstall = () => this.install(true);
  readonly keepDownloading = () => this.patchApp((u) => ({ ...u, confirmCancel: null }));

  private async install(cancelDownloads: boolean) {
    this.patchApp((u) => ({ ...u, installing: true, percent: 0, message: null, confirmCancel: null }));
    try {
      await api.appInstallUpdate(cancelDownloads);
    } catch (error) {
      const message = errorText(error, this.settings.tr("updateCheckFailed"));
      this.patchApp((u) => ({ ...u, installing: false, message }));
    }
  }
}
