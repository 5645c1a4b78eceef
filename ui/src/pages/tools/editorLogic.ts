// The trim and resize editors' arithmetic: range clamping, time texts, timeline geometry,
// preset sizes and the preview address.

export const TRIM_GAP = 0.1;

const twoDecimals = (v: number) => Math.round(v * 100) / 100;

/** Keeps start and end inside 0..duration with at least TRIM_GAP between them. */
export function clampTrimRange(start: number, end: number, duration: number) {
  const d = Math.max(0, duration);
  let s = Math.min(Math.max(start, 0), Math.max(0, d - TRIM_GAP));
  let e = Math.min(Math.max(end, s + TRIM_GAP), d);
  if (e - s < TRIM_GAP) s = Math.max(0, e - TRIM_GAP);
  // Two decimals also hide the float noise of the sums above.
  s = twoDecimals(s);
  e = twoDecimals(e);
  return { start: s, end: e };
}

/** m:ss.s, or h:mm:ss.s from an hour on. */
export function formatTrimTime(seconds: number): string {
  const tenths = Math.round(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 10);
  const hours = Math.floor(tenths / 36000);
  const minutes = Math.floor((tenths % 36000) / 600);
  const rest = ((tenths % 600) / 10).toFixed(1).padStart(4, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${rest}` : `${minutes}:${rest}`;
}

/** The player's length once known, else the probed one, else 0. */
export function timelineLength(playerDuration: number, knownDuration: number | null | undefined): number {
  if (Number.isFinite(playerDuration) && playerDuration > 0) return playerDuration;
  if (knownDuration && knownDuration > 0) return knownDuration;
  return 0;
}

export function timePercent(t: number, duration: number): number {
  return duration > 0 ? (t / duration) * 100 : 0;
}

/** The time under a pointer at `x` on a timeline starting at `left` and `width` wide. */
export function timeAtPointer(x: number, left: number, width: number, duration: number): number {
  if (!(duration > 0) || !(width > 0)) return 0;
  return Math.min(Math.max(((x - left) / width) * duration, 0), duration);
}

export const resizePresets = [1080, 720, 480, 360] as const;

const even = (x: number) => Math.max(2, Math.round(x / 2) * 2);

/** The even size a preset height gives for a source, the short side set to the preset. */
export function presetSize(srcWidth: number, srcHeight: number, preset: number) {
  if (!(srcWidth > 0) || !(srcHeight > 0)) {
    return { width: Math.round((preset * 16) / 9 / 2) * 2, height: preset };
  }
  if (srcWidth >= srcHeight) {
    return { width: even((srcWidth * preset) / srcHeight), height: even(preset) };
  }
  return { width: even(preset), height: even((srcHeight * preset) / srcWidth) };
}

/** The first preset whose size is exactly the current width and height texts, if any. */
export function matchingPreset(
  srcWidth: number,
  srcHeight: number,
  width: string,
  height: string,
): number | null {
  for (const preset of resizePresets) {
    const size = presetSize(srcWidth, srcHeight, preset);
    if (String(size.width) === width && String(size.height) === height) return preset;
  }
  return null;
}

const ADDRESS = /^(https?|blob|data):/i;

/** What a preview player loads: an address as it is, a local path through the asset scheme. */
export function previewSource(path: string, toAsset: (path: string) => string): string {
  if (ADDRESS.test(path)) return path;
  try {
    return toAsset(path);
  } catch {
    return path;
  }
}

/** Largest local file a preview loads; the whole file is held in memory while the editor is open. */
export const PREVIEW_LIMIT_BYTES = 1024 ** 3;

/** Whether a local file of the length the asset scheme reports may be loaded for a preview. */
export function previewFits(contentLength: string | null, limit = PREVIEW_LIMIT_BYTES): boolean {
  if (contentLength === null || !/^\d+$/.test(contentLength.trim())) return false;
  return Number(contentLength) <= limit;
}
