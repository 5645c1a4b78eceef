import type { VideoItem } from "../bridge";

// The selection dialog's list: grouping, row identity, the long-list window and the
// selection handlers the shell applies to its list. All pure.

export const videoRowHeight = 72;
/** Rows drawn in long-list mode: what 480 px show, and four more on each side. */
export const windowRows = Math.ceil(480 / videoRowHeight) + 8;
const longListAbove = 80;

export interface VideoGroup {
  id: string | null;
  title: string | null;
  videos: VideoItem[];
}

export const isNamed = (g: VideoGroup) => g.id !== null || g.title !== null;

export function rowKey(v: VideoItem): string {
  return `${v.playlistId ?? ""}::${v.id}::${v.playlistIndex ?? ""}`;
}

/** The group a video belongs to: its playlist id, else its playlist title, else none. */
export const groupKey = (v: VideoItem) => v.playlistId || v.playlistTitle || "";

export function groupVideosByPlaylist(videos: readonly VideoItem[]): VideoGroup[] {
  const groups: VideoGroup[] = [];
  const byKey = new Map<string, VideoGroup>();
  let loose: VideoGroup | null = null;
  for (const v of videos) {
    const key = groupKey(v);
    if (key === "") {
      if (!loose) {
        loose = { id: null, title: null, videos: [] };
        groups.push(loose);
      }
      loose.videos.push(v);
      continue;
    }
    let group = byKey.get(key);
    if (!group) {
      group = { id: v.playlistId || null, title: v.playlistTitle || null, videos: [] };
      byKey.set(key, group);
      groups.push(group);
    }
    group.videos.push(v);
  }
  return groups;
}

export function isLongList(videos: readonly VideoItem[], groups: readonly VideoGroup[]): boolean {
  return videos.length > longListAbove && groups.filter(isNamed).length <= 1;
}

/** First index and count of the rows drawn for a scroll offset. */
export function rowWindow(scrollTop: number, total: number): { start: number; end: number } {
  const start = Math.max(0, Math.floor(scrollTop / videoRowHeight) - 4);
  return { start, end: Math.min(total, start + windowRows) };
}

export const selectionOf = (videos: readonly VideoItem[]) => videos.filter((v) => v.selected && v.available);

// Handlers; a video that does not change keeps its object, so its row does not redraw.

export function toggleVideo(videos: VideoItem[], target: VideoItem): VideoItem[] {
  return videos.map((v) =>
    v.available && v.id === target.id && v.playlistId === target.playlistId && v.playlistIndex === target.playlistIndex
      ? { ...v, selected: !v.selected }
      : v,
  );
}

const setSelected = (v: VideoItem, selected: boolean) => (v.selected === selected ? v : { ...v, selected });

export const selectAllVideos = (videos: VideoItem[]) => videos.map((v) => (v.available ? setSelected(v, true) : v));
export const clearAllVideos = (videos: VideoItem[]) => videos.map((v) => setSelected(v, false));
export const invertVideos = (videos: VideoItem[]) => videos.map((v) => (v.available ? setSelected(v, !v.selected) : v));

export function reorderVideos(videos: VideoItem[], keys: readonly string[]): VideoItem[] {
  const byKey = new Map<string, VideoItem>();
  for (const v of videos) if (!byKey.has(rowKey(v))) byKey.set(rowKey(v), v);
  return keys.flatMap((k) => {
    const v = byKey.get(k);
    return v ? [v] : [];
  });
}

export function setAudio(videos: VideoItem[], id: string, code: string | null): VideoItem[] {
  return videos.map((v) => (v.id === id && v.selectedAudio !== code ? { ...v, selectedAudio: code } : v));
}

const two = (n: number) => String(n).padStart(2, "0");

/** An hour from now, on the minute, as the local date-and-time field writes it. */
export function defaultScheduleTime(now: number = Date.now()): string {
  const d = new Date(now + 3_600_000);
  return `${String(d.getFullYear()).padStart(4, "0")}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(
    d.getHours(),
  )}:${two(d.getMinutes())}`;
}

/** The "Start at" text as a moment, or null when it is not a real local date and time. */
export function parseStartAt(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?$/.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1, 6).map(Number);
  const date = new Date(y, mo - 1, d, h, mi, Number(m[6] ?? 0), Number((m[7] ?? "0").padEnd(3, "0")));
  date.setFullYear(y);
  const same =
    date.getFullYear() === y &&
    date.getMonth() === mo - 1 &&
    date.getDate() === d &&
    date.getHours() === h &&
    date.getMinutes() === mi;
  return same ? date : null;
}

/** The links of the chosen videos in order, for the exported list. */
export const videoLinks = (videos: readonly VideoItem[]) =>
  videos.map((v) => v.webpageUrl || v.url).filter((link) => link !== "" && link != null);

/** Height of a named group's header in grouped mode. */
export const groupHeaderHeight = 56;

export type LaidOut =
  | { kind: "header"; group: VideoGroup; groupIndex: number; top: number }
  | { kind: "row"; video: VideoItem; top: number };

/** Grouped mode as one column of headers and rows, each at its offset. */
export function layOutGroups(groups: readonly VideoGroup[]): { items: LaidOut[]; height: number } {
  const items: LaidOut[] = [];
  let top = 0;
  groups.forEach((group, groupIndex) => {
    if (isNamed(group)) {
      items.push({ kind: "header", group, groupIndex, top });
      top += groupHeaderHeight;
    }
    for (const video of group.videos) {
      items.push({ kind: "row", video, top });
      top += videoRowHeight;
    }
  });
  return { items, height: top };
}

/** The items that show between `from` and `to` pixels, and a few rows more on each side. */
export function itemsInView(items: readonly LaidOut[], from: number, to: number): LaidOut[] {
  const margin = 4 * videoRowHeight;
  let lo = 0;
  let hi = items.length;
  // The first item that ends below the upper margin.
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const end = items[mid].top + (items[mid].kind === "header" ? groupHeaderHeight : videoRowHeight);
    if (end <= from - margin) lo = mid + 1;
    else hi = mid;
  }
  const shown: LaidOut[] = [];
  for (let i = lo; i < items.length && items[i].top < to + margin; i++) shown.push(items[i]);
  return shown;
}
