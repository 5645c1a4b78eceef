import { lazyComponent } from "./lazy";

// What the first screen does not show: the other views, the dialogs and the tool editors load
// after the first view, so that the home page is up as soon as it can be.

export const DownloadsView = lazyComponent(() => import("../pages/DownloadsPage").then((m) => m.DownloadsView));
export const HistoryPage = lazyComponent(() => import("../pages/HistoryPage").then((m) => m.HistoryPage));
export const SchedulesPage = lazyComponent(() => import("../pages/SchedulesPage").then((m) => m.SchedulesPage));
export const WatchPage = lazyComponent(() => import("../pages/WatchPage").then((m) => m.WatchPage));
export const ToolsPage = lazyComponent(() => import("../pages/ToolsPage").then((m) => m.ToolsPage));
export const SettingsPage = lazyComponent(() => import("../pages/SettingsPage").then((m) => m.SettingsPage));
export const AboutPage = lazyComponent(() => import("../pages/AboutPage").then((m) => m.AboutPage));
export const VideoSelectDialog = lazyComponent(() => import("../pages/VideoSelectDialog").then((m) => m.VideoSelectDialog));
export const DiagnosticsDialog = lazyComponent(() => import("../pages/DiagnosticsDialog").then((m) => m.DiagnosticsDialog));
export const NewVideosDialog = lazyComponent(() => import("../pages/NewVideosDialog").then((m) => m.NewVideosDialog));
export const StopWatchingDialog = lazyComponent(() => import("../pages/StopWatchingDialog").then((m) => m.StopWatchingDialog));
export const RightsDialog = lazyComponent(() => import("../components/RightsDialog").then((m) => m.RightsDialog));
export const YtdlpUpdatedNotice = lazyComponent(() => import("./YtdlpUpdatedNotice").then((m) => m.YtdlpUpdatedNotice));

const all = [
  DownloadsView,
  HistoryPage,
  SchedulesPage,
  WatchPage,
  ToolsPage,
  SettingsPage,
  AboutPage,
  VideoSelectDialog,
  DiagnosticsDialog,
  NewVideosDialog,
  StopWatchingDialog,
  RightsDialog,
  YtdlpUpdatedNotice,
];

/** Loads every view and dialog, once the first view is up. */
export function preloadViews(): void {
  for (const view of all) void view.preload().catch(() => {});
}
