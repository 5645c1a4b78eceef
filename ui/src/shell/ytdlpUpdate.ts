// When a failure text points to an outdated yt-dlp. Matched as plain lower-case substrings;
// an exclusion always wins over a trigger.

export const ytdlpUpdateExclusions: readonly string[] = [
  "private video",
  "video unavailable",
  "age-restricted",
  "authentication",
  "membership",
  "cancelled",
  "network connection failed",
  "ffmpeg is missing",
];

export const ytdlpUpdateTriggers: readonly string[] = [
  "yt-dlp needs to be updated",
  "requested quality is unavailable",
  "the download could not be completed",
  "could not analyze",
  "não foi possível analisar",
  "could not read video information",
  "po token",
  "n challenge",
  "signature",
  "only images",
  "temporarily rejected",
  "http error 403",
];

export function needsYtdlpUpdate(text: string | null | undefined): boolean {
  const lower = (text ?? "").toLowerCase();
  if (lower.trim() === "") return false;
  if (ytdlpUpdateExclusions.some((phrase) => lower.includes(phrase))) return false;
  return ytdlpUpdateTriggers.some((phrase) => lower.includes(phrase));
}

/** Attempts are at most one per 15 minutes, never two at once, none after a success. */
export const AUTO_UPDATE_INTERVAL_MS = 900_000;

export interface AutoUpdateGuard {
  inFlight: boolean;
  lastAttempt: number;
  updatedThisSession: boolean;
}

export function mayAttemptUpdate(guard: AutoUpdateGuard, now: number): boolean {
  return !guard.inFlight && !guard.updatedThisSession && now - guard.lastAttempt >= AUTO_UPDATE_INTERVAL_MS;
}
