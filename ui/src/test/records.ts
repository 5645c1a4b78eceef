// One full example of each record the core sends the page, from the file the core's tests hold
// its writer to (tests/fixtures/records/records.json). Each example is checked here against the
// page's type key for key, so a field added on either side fails the type check until the other
// side has it; the page's tests build their jobs, videos and the rest from these examples.
import examples from "../../../tests/fixtures/records/records.json";
import type * as T from "../bridge/types";

type Examples = typeof examples;

/** The example as the page's type R, once it has every key of R and no other. */
function exactly<R>() {
  return <F extends { [K in keyof R]-?: unknown }>(
    example: F & { [K in Exclude<keyof F, keyof R>]: never },
  ): R => example as unknown as R;
}

/** The page's type of each record in the examples file. */
export interface CrossingRecords {
  VideoItem: T.VideoItem;
  AudioTrack: T.AudioTrack;
  PlaylistSummary: T.PlaylistSummary;
  AnalyzeResult: T.AnalyzeResult;
  AnalyzeProgressPayload: T.AnalyzeProgressPayload;
  AudioProbeResult: T.AudioProbeResult;
  DownloadJob: T.DownloadJob;
  DownloadStatusPayload: T.DownloadStatusPayload;
  DownloadProgressPayload: T.DownloadProgressPayload;
  HistoryItem: T.HistoryItem;
  AppSettings: T.AppSettings;
  AppNotice: T.AppNotice;
  DeepLinkResult: T.DeepLinkResult;
  UpdateProgress: T.UpdateProgress;
  AppUpdateInfo: T.AppUpdateInfo;
  ToolStatus: T.ToolStatus;
  BinaryVersions: T.BinaryVersions;
  DiagnosticsReport: T.DiagnosticsReport;
  YtdlpUpdateCheck: T.YtdlpUpdateCheck;
  DownloadStats: T.DownloadStats;
  LogEntry: T.LogEntry;
  WatchedPlaylist: T.WatchedPlaylist;
  WatchNewPayload: T.WatchNewPayload;
  ScheduledDownload: T.ScheduledDownload;
  ToolJob: T.ToolJob;
  MediaInfo: T.MediaInfo;
}

// Every record of the file has a page type above, and every type an example.
const sameRecords: [keyof Examples] extends [keyof CrossingRecords]
  ? [keyof CrossingRecords] extends [keyof Examples]
    ? true
    : "a page type without an example"
  : "an example without a page type" = true;
void sameRecords;

export const records: CrossingRecords = {
  VideoItem: exactly<T.VideoItem>()(examples.VideoItem),
  AudioTrack: exactly<T.AudioTrack>()(examples.AudioTrack),
  PlaylistSummary: exactly<T.PlaylistSummary>()(examples.PlaylistSummary),
  AnalyzeResult: exactly<T.AnalyzeResult>()(examples.AnalyzeResult),
  AnalyzeProgressPayload: exactly<T.AnalyzeProgressPayload>()(examples.AnalyzeProgressPayload),
  AudioProbeResult: exactly<T.AudioProbeResult>()(examples.AudioProbeResult),
  DownloadJob: exactly<T.DownloadJob>()(examples.DownloadJob),
  DownloadStatusPayload: exactly<T.DownloadStatusPayload>()(examples.DownloadStatusPayload),
  DownloadProgressPayload: exactly<T.DownloadProgressPayload>()(examples.DownloadProgressPayload),
  HistoryItem: exactly<T.HistoryItem>()(examples.HistoryItem),
  AppSettings: exactly<T.AppSettings>()(examples.AppSettings),
  AppNotice: exactly<T.AppNotice>()(examples.AppNotice),
  DeepLinkResult: exactly<T.DeepLinkResult>()(examples.DeepLinkResult),
  UpdateProgress: exactly<T.UpdateProgress>()(examples.UpdateProgress),
  AppUpdateInfo: exactly<T.AppUpdateInfo>()(examples.AppUpdateInfo),
  ToolStatus: exactly<T.ToolStatus>()(examples.ToolStatus),
  BinaryVersions: exactly<T.BinaryVersions>()(examples.BinaryVersions),
  DiagnosticsReport: exactly<T.DiagnosticsReport>()(examples.DiagnosticsReport),
  YtdlpUpdateCheck: exactly<T.YtdlpUpdateCheck>()(examples.YtdlpUpdateCheck),
  DownloadStats: exactly<T.DownloadStats>()(examples.DownloadStats),
  LogEntry: exactly<T.LogEntry>()(examples.LogEntry),
  WatchedPlaylist: exactly<T.WatchedPlaylist>()(examples.WatchedPlaylist),
  WatchNewPayload: exactly<T.WatchNewPayload>()(examples.WatchNewPayload),
  ScheduledDownload: exactly<T.ScheduledDownload>()(examples.ScheduledDownload),
  ToolJob: exactly<T.ToolJob>()(examples.ToolJob),
  MediaInfo: exactly<T.MediaInfo>()(examples.MediaInfo),
};

/** A copy of the example of `name`, so a test may change it freely. */
export function example<N extends keyof CrossingRecords>(name: N): CrossingRecords[N] {
  return structuredClone(records[name]);
}
