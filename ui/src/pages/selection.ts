import type { VideoItem } from "../bridge";

// The selection dialog's list as drawn: grouping, the long-list window and the layout of
// grouped mode. All pure.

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

const two = (n: number) => String(n).padStart(2, "0");

/** An hour from now, on the minute, as the local date-and-time field writes it. */
export function defaultScheduleTime(now: number = Date.now()): string {
  const d = new Date(now + 3_600_000);
  return `${String(d.getFullYear()).padStart(4, "0")}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(
    d.getHours(),
  )}:${two(d.getMinutes())}`;
}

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
