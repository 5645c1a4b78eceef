import type { VideoItem } from "../bridge";

// The selection dialog's list as state: row identity, the chosen videos and the changes made
// to the list. All pure; a video that does not change keeps its object, so its row does not
// redraw.

export function rowKey(v: VideoItem): string {
  return `${v.playlistId ?? ""}::${v.id}::${v.playlistIndex ?? ""}`;
}

export const selectionOf = (videos: readonly VideoItem[]) => videos.filter((v) => v.selected && v.available);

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

