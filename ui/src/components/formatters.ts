// Text formatters shared by the pages. All pure; "—" marks a missing size or speed.

const DASH = "\u2014";

function validSeconds(value: number | null | undefined): number | null {
  if (value === null || value === undefined || !Number.isFinite(value) || value < 0) return null;
  return Math.floor(value);
}

const two = (n: number) => String(n).padStart(2, "0");

/** h:mm:ss with hours, else m:ss; "--:--" for a missing or negative length. */
export function formatDuration(seconds: number | null | undefined): string {
  const s = validSeconds(seconds);
  if (s === null) return "--:--";
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  return h > 0 ? `${h}:${two(m)}:${two(r)}` : `${m}:${two(r)}`;
}

/** Like `formatDuration`, but minutes keep two digits when there are no hours. */
export function formatEta(seconds: number | null | undefined): string {
  const s = validSeconds(seconds);
  if (s === null) return "--:--";
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  return h > 0 ? `${h}:${two(m)}:${two(r)}` : `${two(m)}:${two(r)}`;
}

const UNITS = ["KB", "MB", "GB", "TB"] as const;

export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return DASH;
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(decimals)} ${UNITS[unit]}`;
}

export function formatSpeed(bytesPerSecond: number | null | undefined): string {
  if (bytesPerSecond === null || bytesPerSecond === undefined || !(bytesPerSecond > 0)) return DASH;
  return `${formatBytes(bytesPerSecond)}/s`;
}

/** "Best" in every language, else the height with "p". */
export function qualityLabel(quality: string): string {
  return quality === "best" ? "Best" : `${quality}p`;
}

const QUALITY_STEPS = [2160, 1440, 1080, 720, 480, 360] as const;

export function bestQualityLabel(heights: readonly number[]): string | null {
  if (heights.length === 0) return null;
  const largest = Math.max(...heights);
  const step = QUALITY_STEPS.find((h) => largest >= h);
  return `${step ?? largest}p available`;
}

export function pad2(value: number | null | undefined): string {
  if (value === null || value === undefined) return "";
  const text = String(value);
  return text.length === 1 ? `0${text}` : text;
}

/** The short version of an outside tool from its version line. */
export function parseToolVersion(text: string | null | undefined): string | null {
  if (text === null || text === undefined) return null;
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const named = /version\s+([0-9][0-9.]*)/i.exec(trimmed);
  if (named) return named[1];
  const dated = /^\d{4}\.\d{2}\.\d{2}/.exec(trimmed);
  if (dated) return dated[0];
  return trimmed.split(/\s+/)[0];
}
