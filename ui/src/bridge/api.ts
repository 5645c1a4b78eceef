import { invokeCommand } from "./ipc";
import type {
  AnalyzeResult,
  AppSettings,
  AppUpdateInfo,
  AudioProbeResult,
  BinaryVersions,
  ChooseFileArgs,
  CreateScheduleRequest,
  DeepLinkResult,
  DiagnosticsReport,
  DownloadJob,
  DownloadStats,
  HistoryItem,
  LogEntry,
  MediaInfo,
  SaveFileArgs,
  ScheduledDownload,
  StartDownloadsRequest,
  ToolJob,
  ToolRequest,
  WatchedPlaylist,
  WatchNewPayload,
  WatchPlaylistRequest,
  YtdlpUpdateCheck,
} from "./types";

/** The core's commands, one function each; every other page module calls the core through these. */
export const api = {
  analyzeUrls: (urls: string[], queries: string[] = []) =>
    invokeCommand<AnalyzeResult>("analyze_urls", { urls, queries }),
  probeAudioLanguages: (urls: string[]) =>
    invokeCommand<AudioProbeResult[]>("probe_audio_languages", { urls }),
  startDownloads: (payload: StartDownloadsRequest) =>
    invokeCommand<DownloadJob[]>("start_downloads", { payload }),
  cancelDownload: (taskId: string) => invokeCommand<null>("cancel_download", { taskId }),
  cancelAll: () => invokeCommand<null>("cancel_all", {}),
  retryDownload: (taskId: string) => invokeCommand<null>("retry_download", { taskId }),
  retryFailed: () => invokeCommand<null>("retry_failed", {}),
  pauseDownload: (taskId: string) => invokeCommand<null>("pause_download", { taskId }),
  resumeDownload: (taskId: string) => invokeCommand<null>("resume_download", { taskId }),
  reorderQueue: (ids: string[]) => invokeCommand<null>("reorder_queue", { ids }),
  removeDownload: (taskId: string) => invokeCommand<null>("remove_download", { taskId }),
  clearCompleted: () => invokeCommand<null>("clear_completed", {}),
  getQueue: () => invokeCommand<DownloadJob[]>("get_queue", {}),
  chooseDownloadDirectory: () => invokeCommand<string | null>("choose_download_directory", {}),
  getSettings: () => invokeCommand<AppSettings>("get_settings", {}),
  saveSettings: (settings: AppSettings) =>
    invokeCommand<AppSettings>("save_settings", { settings }),
  getBinaryVersions: () => invokeCommand<BinaryVersions>("get_binary_versions", {}),
  checkYtdlpUpdate: () => invokeCommand<YtdlpUpdateCheck>("check_ytdlp_update", {}),
  updateYtdlp: () => invokeCommand<string>("update_ytdlp", {}),
  getDiagnostics: () => invokeCommand<DiagnosticsReport>("get_diagnostics", {}),
  getHistory: () => invokeCommand<HistoryItem[]>("get_history", {}),
  clearHistory: () => invokeCommand<null>("clear_history", {}),
  exportHistoryPdf: () => invokeCommand<string | null>("export_history_pdf", {}),
  listWatchedPlaylists: () => invokeCommand<WatchedPlaylist[]>("list_watched_playlists", {}),
  watchPlaylist: (payload: WatchPlaylistRequest) =>
    invokeCommand<WatchedPlaylist>("watch_playlist", { payload }),
  unwatchPlaylist: (playlistId: string) =>
    invokeCommand<null>("unwatch_playlist", { playlistId }),
  setWatchAutoDownload: (playlistId: string, enabled: boolean) =>
    invokeCommand<null>("set_watch_auto_download", { playlistId, enabled }),
  getWatchPaused: () => invokeCommand<boolean>("get_watch_paused", {}),
  setWatchPaused: (playlistId: string, paused: boolean) =>
    invokeCommand<null>("set_watch_paused", { playlistId, paused }),
  setWatchGlobalPaused: (paused: boolean) =>
    invokeCommand<null>("set_watch_global_paused", { paused }),
  checkWatchedPlaylists: () => invokeCommand<WatchNewPayload[]>("check_watched_playlists", {}),
  listSchedules: () => invokeCommand<ScheduledDownload[]>("list_schedules", {}),
  createSchedule: (payload: CreateScheduleRequest) =>
    invokeCommand<ScheduledDownload>("create_schedule", { payload }),
  cancelSchedule: (scheduleId: string) => invokeCommand<null>("cancel_schedule", { scheduleId }),
  removeSchedule: (scheduleId: string) => invokeCommand<null>("remove_schedule", { scheduleId }),
  exportLinkList: (urls: string[]) => invokeCommand<string | null>("export_link_list", { urls }),
  openFile: (path: string) => invokeCommand<null>("open_file", { path }),
  openFolder: (path: string) => invokeCommand<null>("open_folder", { path }),
  openAppDataFolder: () => invokeCommand<null>("open_app_data_folder", {}),
  clearYtdlpCache: () => invokeCommand<null>("clear_ytdlp_cache", {}),
  getLogs: () => invokeCommand<LogEntry[]>("get_logs", {}),
  ffmpegGetMediaInfo: (path: string) => invokeCommand<MediaInfo>("ffmpeg_get_media_info", { path }),
  toolsStartJob: (request: ToolRequest) => invokeCommand<ToolJob>("tools_start_job", { request }),
  toolsCancelJob: (jobId: string) => invokeCommand<null>("tools_cancel_job", { jobId }),
  ffmpegListJobs: () => invokeCommand<ToolJob[]>("ffmpeg_list_jobs", {}),
  ffmpegClearJobs: () => invokeCommand<ToolJob[]>("ffmpeg_clear_jobs", {}),
  ffmpegRemoveJob: (jobId: string) => invokeCommand<null>("ffmpeg_remove_job", { jobId }),
  // The dialog commands take the caller's object itself, so an absent key stays absent.
  chooseFile: (args: ChooseFileArgs) =>
    invokeCommand<string | null>("choose_file", args as unknown as Record<string, unknown>),
  chooseFiles: (args: ChooseFileArgs) =>
    invokeCommand<string[]>("choose_files", args as unknown as Record<string, unknown>),
  saveFile: (args: SaveFileArgs) =>
    invokeCommand<string | null>("save_file", args as unknown as Record<string, unknown>),
  getDownloadStats: () => invokeCommand<DownloadStats>("get_download_stats", {}),
  appCheckUpdate: () => invokeCommand<AppUpdateInfo>("app_check_update", {}),
  /** `cancelDownloads` once the user has agreed that the restart cancels unfinished downloads. */
  appInstallUpdate: (cancelDownloads = false) =>
    invokeCommand<null>("app_install_update", cancelDownloads ? { cancelDownloads: true } : {}),
  peekDeepLinkResults: () => invokeCommand<DeepLinkResult[]>("peek_deep_link_results", {}),
  ackDeepLinkResults: (ids: number[]) => invokeCommand<null>("ack_deep_link_results", { ids }),
};

export type Api = typeof api;
