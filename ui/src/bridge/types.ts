// The records that travel between the page and the core, as their JSON forms.
// Keys are camelCase and listed in the order the core writes them; absent optional
// values arrive as null. Each record the core sends has an example in
// tests/fixtures/records/records.json that the core's writers and these types are both held to.

export type DownloadStatus =
  | "queued"
  | "preparing"
  | "downloading"
  | "merging"
  | "completed"
  | "failed"
  | "cancelled"
  | "skipped"
  | "paused";

export type DownloadFormat = "mp4" | "mp3";
export type DownloadQuality = "best" | "2160" | "1440" | "1080" | "720" | "480" | "360";

export interface AudioTrack {
  code: string;
  name: string;
}

export interface VideoItem {
  id: string;
  url: string;
  title: string;
  thumbnail: string | null;
  duration: number | null;
  uploader: string | null;
  webpageUrl: string;
  playlistId: string | null;
  playlistTitle: string | null;
  playlistIndex: number | null;
  availableQualities: number[];
  available: boolean;
  unavailableReason: string | null;
  selected: boolean;
  audioLanguages: AudioTrack[];
  selectedAudio: string | null;
}

export interface PlaylistSummary {
  id: string;
  title: string;
  videoCount: number;
}

export interface AnalyzeResult {
  videos: VideoItem[];
  playlists: PlaylistSummary[];
  invalidUrls: string[];
  warnings: string[];
}

export interface AnalyzeProgressPayload {
  current: number;
  total: number;
  message: string;
}

export interface AudioProbeResult {
  id: string;
  audioLanguages: AudioTrack[];
}

export interface StartDownloadsRequest {
  videos: VideoItem[];
  format: DownloadFormat | string;
  quality: DownloadQuality | string;
}

export interface DownloadJob {
  id: string;
  videoId: string;
  url: string;
  title: string;
  thumbnail: string | null;
  duration: number | null;
  uploader: string | null;
  quality: string;
  format: string;
  status: DownloadStatus;
  progress: number;
  speed: number | null;
  eta: number | null;
  downloadedBytes: number;
  totalBytes: number | null;
  outputPath: string | null;
  outputDir: string | null;
  error: string | null;
  technicalDetails: string | null;
  startedAt: string | null;
  completedAt: string | null;
  audioLanguage: string | null;
}

export interface DownloadStatusPayload {
  taskId: string;
  status: DownloadStatus;
  error: string | null;
  technicalDetails: string | null;
  outputPath: string | null;
  progress: number;
  /** The failure's kind (config/contract.json, failureKinds); null when nothing failed. */
  errorKind: string | null;
}

export interface DownloadProgressPayload {
  taskId: string;
  status: DownloadStatus;
  progress: number;
  downloadedBytes: number;
  totalBytes: number | null;
  speed: number | null;
  eta: number | null;
  filename: string | null;
}

export interface HistoryItem {
  id: string;
  title: string;
  url: string;
  date: string;
  status: DownloadStatus;
  filePath: string | null;
  thumbnail: string | null;
}

export type ThemeSetting = "dark" | "light" | "system";
export type LanguageSetting = "en" | "pt";
export type SubtitlesMode = "off" | "auto" | "language" | "all";
export type AuthMode = "none" | "browser";
export type BrowserName =
  | "chrome"
  | "edge"
  | "firefox"
  | "brave"
  | "chromium"
  | "opera"
  | "vivaldi";
export type AudioOnlyFormat = "mp3" | "m4a";
export type CardGlowWidth = "thin" | "medium" | "thick";

/** All 28 settings; the page always sends every key. */
export interface AppSettings {
  theme: ThemeSetting;
  language: LanguageSetting;
  downloadDirectory: string;
  parallelDownloads: number;
  skipExisting: boolean;
  createPlaylistFolder: boolean;
  defaultFormat: DownloadFormat;
  defaultQuality: DownloadQuality;
  embedMetadata: boolean;
  embedThumbnail: boolean;
  subtitles: SubtitlesMode;
  subtitleLanguage: string;
  embedSubtitles: boolean;
  authMode: AuthMode;
  browser: BrowserName;
  enableTechnicalLogs: boolean;
  debugMode: boolean;
  audioOnlyFormat: AudioOnlyFormat;
  writeAutoSubtitles: boolean;
  embedChapters: boolean;
  sponsorblockRemove: string[];
  sponsorblockMark: string[];
  globalShortcutsEnabled: boolean;
  shortcutDownloadVideo: string;
  shortcutDownloadAudio: string;
  rightsNoticeAccepted: boolean;
  cardGlow: boolean;
  cardGlowWidth: CardGlowWidth;
}

export interface AppNotice {
  title: string;
  body: string;
}

export type DeepLinkRejectReason =
  | "too_long"
  | "malformed"
  | "missing_url"
  | "not_http"
  | "blocked"
  | "unsupported";

export interface DeepLinkResult {
  id: number;
  accepted: boolean;
  url: string | null;
  reason: DeepLinkRejectReason | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface AppUpdateInfo {
  available: boolean;
  current: string;
  version: string | null;
  notes: string | null;
  date: string | null;
}

export interface ToolStatus {
  installed: boolean;
  version: string | null;
  path: string | null;
}

export interface BinaryVersions {
  appVersion: string;
  ytdlp: ToolStatus;
  ffmpeg: ToolStatus;
  ffprobe: ToolStatus;
}

export interface DiagnosticsReport {
  appVersion: string;
  ytdlp: ToolStatus;
  ffmpeg: ToolStatus;
  ffprobe: ToolStatus;
  internet: boolean;
  downloadDirectory: string;
  downloadDirectoryValid: boolean;
}

export interface YtdlpUpdateCheck {
  current: string | null;
  latest: string | null;
  updateAvailable: boolean;
  releaseUrl: string | null;
}

export interface DownloadStats {
  files: number;
  bytes: number;
}

export type LogLevel = "debug" | "info" | "warn" | "error";

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  message: string;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface ChooseFileArgs {
  title: string;
  filters: DialogFilter[];
}

export interface SaveFileArgs {
  title: string;
  defaultPath: string | null;
  filters: DialogFilter[];
  /** When given, the chosen file is written with this text. */
  textContents?: string;
}

// Watched playlists.

export interface WatchedPlaylist {
  id: string;
  title: string;
  url: string;
  seenIds: string[];
  autoDownload: boolean;
  format: string;
  quality: string;
  lastChecked: string | null;
  outputDir: string | null;
  paused: boolean;
}

export interface WatchPlaylistRequest {
  id: string;
  title: string;
  url: string;
  videoIds: string[];
  autoDownload: boolean;
  format: string;
  quality: string;
}

export interface WatchNewPayload {
  playlist: WatchedPlaylist;
  videos: VideoItem[];
  autoQueued: boolean;
}

// Schedules.

export type ScheduleStatus = "pending" | "running" | "completed" | "cancelled";

export interface ScheduledDownload {
  id: string;
  startsAt: string;
  format: string;
  quality: string;
  videos: VideoItem[];
  status: ScheduleStatus;
  createdAt: string;
}

export interface CreateScheduleRequest {
  videos: VideoItem[];
  format: string;
  quality: string;
  startsAt: string;
}

// Media tools.

export type ToolName =
  | "trim"
  | "compress"
  | "convertVideo"
  | "gif"
  | "extractAudio"
  | "convertAudio"
  | "resize"
  | "removeAudio";

/** Every option is optional; an unset option is left out or sent as null. */
export interface ToolOptions {
  start?: number | null;
  end?: number | null;
  duration?: number | null;
  fastCopy?: boolean;
  targetSizeMb?: number | null;
  quality?: string | null;
  fps?: number | null;
  width?: number | null;
  height?: number | null;
}

export interface ToolRequest {
  tool: ToolName;
  inputPath: string;
  outputPath: string;
  format: string;
  options: ToolOptions;
}

export type ToolJobStatus = "queued" | "running" | "completed" | "failed" | "cancelled";

export interface ToolJob {
  id: string;
  tool: ToolName | string;
  status: ToolJobStatus;
  progress: number | null;
  inputPath: string;
  outputPath: string | null;
  error: string | null;
  startedAt: string;
}

export interface MediaInfo {
  duration: number | null;
  width: number | null;
  height: number | null;
  codec: string | null;
  audioCodec: string | null;
  fps: string | null;
  sampleRate: string | null;
  channels: number | null;
  bitrate: string | null;
  format: string | null;
  size: number | null;
  hasVideo: boolean;
  hasAudio: boolean;
  /** Subtitle tracks whose cues are text, and those that are pictures. */
  textSubtitles?: number;
  pictureSubtitles?: number;
}
