// Records for the secondary views, shaped as the core sends them.

export const LONG_TITLE = "A very long title that goes on and on ".repeat(6).trim();

export function video(id: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    url: `https://www.youtube.com/watch?v=${id}`,
    title: `Video ${id}`,
    thumbnail: null,
    duration: 60,
    uploader: null,
    webpageUrl: `https://www.youtube.com/watch?v=${id}`,
    playlistId: null,
    playlistTitle: null,
    playlistIndex: null,
    availableQualities: [],
    available: true,
    unavailableReason: null,
    selected: false,
    audioLanguages: [],
    selectedAudio: null,
    ...extra,
  };
}

export function historyItem(id: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    title: `Saved ${id}`,
    url: `https://www.youtube.com/watch?v=${id}`,
    date: "2026-03-01T09:15:42.123+01:00",
    status: "completed",
    filePath: null,
    thumbnail: null,
    ...extra,
  };
}

export function watched(id: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    title: `Playlist ${id}`,
    url: `https://www.youtube.com/playlist?list=${id}`,
    seenIds: [],
    autoDownload: false,
    format: "mp4",
    quality: "720",
    lastChecked: "2026-12-14T15:20:11.5+00:00",
    outputDir: null,
    paused: false,
    ...extra,
  };
}

export function schedule(id: string, extra: Record<string, unknown> = {}) {
  return {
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

export function report(extra: Record<string, unknown> = {}) {
  const tool = (name: string) => ({ installed: true, version: `${name} version 7.1`, path: `/usr/bin/${name}` });
  return {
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

export function job(id: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    videoId: id,
    url: `https://www.youtube.com/watch?v=${id}`,
    title: `Job ${id}`,
    thumbnail: null,
    duration: 60,
    uploader: null,
    quality: "1080",
    format: "mp4",
    status: "queued",
    progress: 0,
    speed: null,
    eta: null,
    downloadedBytes: 0,
    totalBytes: null,
    outputPath: null,
    outputDir: null,
    error: null,
    technicalDetails: null,
    startedAt: null,
    completedAt: null,
    audioLanguage: null,
    ...extra,
  };
}
