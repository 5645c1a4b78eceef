import { api, errorText } from "../bridge";
import type { AppSettings, HistoryItem, WatchedPlaylist } from "../bridge";
import { AnalysisStore } from "./analysis";
import { ChoiceStore } from "./choice";
import { videoFromLink } from "./historyLinks";
import { HistoryStore, StatsStore } from "./history";
import { NoticesStore } from "./notices";
import { QueueStore } from "./queue";
import { SchedulesStore } from "./schedules";
import { SettingsStore } from "./settings";
import { Store } from "./store";
import { resolveTheme } from "./theme";
import { UpdatesStore } from "./updates";
import { ViewStore, type ViewId } from "./view";
import { WatchedStore } from "./watched";

const noop = () => {};

/** A failed start-up step as text: an error's message, else the value itself. */
const failureText = (error: unknown) => errorText(error, String(error));

export interface StartState {
  /** A failed first step keeps the loading screen up with its error and a way to try again. */
  failure: string | null;
  /** Grows with each Retry; start-up runs again for each. */
  run: number;
}

/**
 * The page's state, one store for each concern, and the actions that span them: start-up,
 * entering a view, the sidebar's and the views' commands. Made once for the page's life.
 */
export class PageState {
  readonly view = new ViewStore();
  readonly start = new Store<StartState>({ failure: null, run: 0 });
  readonly notices = new NoticesStore();
  readonly queue = new QueueStore();
  readonly stats = new StatsStore();
  readonly choice = new ChoiceStore();
  readonly settings = new SettingsStore(this.choice);
  readonly history = new HistoryStore(this.settings);
  readonly schedules = new SchedulesStore();
  readonly watched = new WatchedStore(this.settings, this.choice, this.queue);
  readonly updates = new UpdatesStore(this.settings, this.queue);
  readonly analysis = new AnalysisStore(this);

  /** Start-up from the first step; the answer stops what is under way when the page goes. */
  readonly startUp = () => {
    let live = true;
    const { settings, analysis, choice, queue, watched, schedules, stats, updates } = this;
    (async () => {
      let loaded = false;
      try {
        const stored = await api.getSettings();
        if (!live) return;
        loaded = true;
        settings.load(stored);
        choice.takeDefaults(stored);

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
        watched.setList(watchList);
        watched.setGlobalPaused(paused);
        if (Array.isArray(scheduleList)) schedules.listed(scheduleList);
        else schedules.notListed(scheduleList.failed);

        api.getDownloadStats().then((s) => live && stats.set(s), noop);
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
        if (!loaded) this.start.patch({ failure: text });
      }
    })();
    return () => {
      live = false;
    };
  };

  /** The loading screen's Retry: start-up again from the first step. */
  readonly retryStart = () => {
    this.start.patch((s) => ({ failure: null, run: s.run + 1 }));
    this.analysis.setHomeError(null);
  };

  /** Entering a view renews what it shows. */
  readonly navigate = (target: ViewId) => {
    this.view.set(target);
    switch (target) {
      case "home":
        void this.stats.refresh();
        break;
      case "history":
        this.history.load();
        break;
      case "schedule":
        this.schedules.load();
        break;
      case "watch":
        this.watched.load();
        break;
      case "settings":
        this.settings.setDraft(this.settings.current());
        this.settings.setStatus(null);
        break;
      default:
        break;
    }
  };

  readonly goHome = () => this.view.set("home");

  readonly toggleTheme = () => {
    if (!this.settings.current()) return;
    void this.settings.storeSettings(
      (s) => ({ ...s, theme: resolveTheme(s.theme) === "dark" ? "light" : "dark" }),
      true,
    );
  };

  /** The Home page's options, saved as they change; the next order's choice stays. */
  readonly saveMediaOptions = (changed: Partial<AppSettings>) => {
    if (this.settings.current()) void this.settings.storeSettings((s) => ({ ...s, ...changed }), true);
  };

  /** The Settings page's Save. */
  readonly saveSettings = () => {
    const { draft } = this.settings.get();
    if (draft) void this.settings.storeSettings(draft);
  };

  /** The Settings page's Browse: the chosen folder goes into the draft, saved only by Save. */
  readonly browseDownloadFolder = async () => {
    try {
      const folder = await api.chooseDownloadDirectory();
      if (folder !== null)
        this.settings.setDraft((draft) => (draft ? { ...draft, downloadDirectory: folder } : draft));
    } catch {
      // Nothing chosen.
    }
  };

  readonly openDiagnosticsFromSettings = () => {
    this.view.set("home");
    this.updates.openDiagnostics();
  };

  /** A history entry downloaded again with the next order's choice; the downloads view shows it. */
  readonly redownload = async (entry: HistoryItem) => {
    const { format, quality } = this.choice.get();
    try {
      const jobs = await api.startDownloads({ videos: [videoFromLink(entry)], format, quality });
      this.queue.addTasks(jobs);
      this.view.set("downloads");
    } catch {
      // Not shown; the view stays.
    }
  };

  readonly openFile = (path: string) => void api.openFile(path).catch(noop);
  readonly openFolder = (path: string) => void api.openFolder(path).catch(noop);
  readonly openAppFolder = () => void api.openAppDataFolder().catch(noop);
}
