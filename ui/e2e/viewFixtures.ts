// Records for the secondary views, built on the examples of the records the core sends.
import type { DiagnosticsReport, DownloadJob, HistoryItem, ScheduledDownload, VideoItem, WatchedPlaylist } from "../src/bridge";
import { example } from "../src/test/records";

export const LONG_TITLE = "A very long title that goes on and on ".repeat(6).trim();

export function video(id: string, extra: Partial<VideoItem> = {}): VideoItem {
  return {
    ...example("VideoItem"),
    id,
    url: `https://www.youtube.com/watch?v=${id}`,
    title: `Video ${id}`,
    duration: 60,
    webpageUrl: `https://www.youtube.com/watch?v=${id}`,
    ...extra,
  };
}

export function historyItem(id: string, extra: Partial<HistoryItem> = {}): HistoryItem {
  return {
    ...example("HistoryItem"),
    id,
    title: `Saved ${id}`,
    url: `https://www.youtube.com/watch?v=${id}`,
    date: "2026-03-01T09:15:42.123+01:00",
    status: "completed",
    ...extra,
  };
}

export function watched(id: string, extra: Partial<WatchedPlaylist> = {}): WatchedPlaylist {
  return {
    ...example("WatchedPlaylist"),
    id,
    title: `Playlist ${id}`,
    url: `https://www.youtube.com/playlist?list=${id}`,
    format: "mp4",
    quality: "720",
    lastChecked: "2026-12-14T15:20:11.5+00:00",
    ...extra,
  };
}

export function schedule(id: string, extra: Partial<ScheduledDownload> = {}): ScheduledDownload {
  return {
    ...example("ScheduledDownload"),
    id,
    startsAt: "2026-03-03T10:00:00+01:00",
    format: "mp4",
    quality: "best",
    videos: [video(`${id}v`)],
    status: "pending",
    createdAt: "2026-03-01T10:00:00+01:00",
    ...extra,
  };
}

export function report(extra: Partial<DiagnosticsReport> = {}): DiagnosticsReport {
  const tool = (name: string) => ({ installed: true, version: `${name} version 7.1`, path: `/usr/bin/${name}` });
  return {
    ...example("DiagnosticsReport"),
    appVersion: "1.2.0",
    ytdlp: tool("yt-dlp"),
    ffmpeg: tool("ffmpeg"),
    ffprobe: tool("ffprobe"),
    internet: true,
    downloadDirectory: "/home/user/Downloads",
    downloadDirectoryValid: true,
    ...extra,
  };
}

export function job(id: string, extra: Partial<DownloadJob> = {}): DownloadJob {
  return {
    ...example("DownloadJob"),
    id,
    videoId: id,
    url: `https://www.youtube.com/watch?v=${id}`,
    title: `Job ${id}`,
    duration: 60,
    quality: "1080",
    format: "mp4",
    status: "queued",
    progress: 0,
    downloadedBytes: 0,
    ...extra,
  };
}
