import type { HistoryItem, VideoItem } from "../bridge";
import { classifySite, parseLink, youtubeThumbnailUrl, youtubeVideoId } from "../links";

/** The picture for a history row: its own, else a YouTube video's still, else none. */
export function historyThumbnail(item: HistoryItem): string | null {
  if (item.thumbnail) return item.thumbnail;
  const link = parseLink(item.url);
  const id = link ? youtubeVideoId(link) : null;
  return id ? youtubeThumbnailUrl(id) : null;
}

/** A history entry as a video to download again. */
export function videoFromLink(entry: HistoryItem): VideoItem {
  const youtube = classifySite(entry.url) === "youtube";
  const link = parseLink(entry.url);
  const id = (youtube && link ? youtubeVideoId(link) : null) || entry.id;
  return {
    id,
    url: entry.url,
    webpageUrl: entry.url,
    title: entry.title,
    thumbnail: entry.thumbnail ?? (youtube ? youtubeThumbnailUrl(id) : null),
    duration: null,
    uploader: null,
    playlistId: null,
    playlistTitle: null,
    playlistIndex: null,
    availableQualities: [],
    available: true,
    unavailableReason: null,
    selected: true,
    audioLanguages: [],
    selectedAudio: null,
  };
}

/** Entries whose title and link contain the trimmed, lower-cased query. */
export function filterHistory(items: HistoryItem[], search: string): HistoryItem[] {
  const query = search.trim().toLowerCase();
  if (query === "") return items;
  return items.filter((item) => `${item.title} ${item.url}`.toLowerCase().includes(query));
}
