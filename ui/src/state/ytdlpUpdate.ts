import { failureSuggestsUpdate } from "../bridge/contract";

/** The kind of a failure whose cause nobody named. */
export const UNKNOWN_FAILURE = "unknown";

/**
 * Whether a failure points to an outdated yt-dlp: its kind, as the core names it in the
 * download's status, says so. No kind, no update.
 */
export function needsYtdlpUpdate(kind: string | null | undefined): boolean {
  return kind != null && failureSuggestsUpdate(kind);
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
