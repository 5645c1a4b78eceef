import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { CalendarClock, CheckSquare, FileText, Link, Repeat, Square } from "lucide-react";
import type { VideoItem } from "../bridge";
import { countText, type TextKey, type Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";
import { Select } from "../components/Select";
import { useReorder } from "../components/useReorder";
import { VideoRow } from "./VideoRow";
import {
  defaultScheduleTime,
  groupHeaderHeight,
  groupKey,
  groupVideosByPlaylist,
  isLongList,
  itemsInView,
  layOutGroups,
  isNamed,
  rowWindow,
  videoRowHeight,
} from "./selection";
import { rowKey, selectionOf } from "../state/selection";

export interface VideoSelectDialogProps {
  videos: VideoItem[];
  format: string;
  quality: string;
  onFormatChange: (format: string) => void;
  onQualityChange: (quality: string) => void;
  onToggle: (video: VideoItem) => void;
  onSelectAll: () => void;
  onClearAll: () => void;
  onInvert: () => void;
  onReorder: (keys: string[]) => void;
  onAudioChange: (id: string, code: string | null) => void;
  onCreatePlaylistLink: () => void;
  playlistLinkHint: string | null;
  onDownload: () => void;
  onSchedule: (startAt: string) => void;
  onExportLinks: () => void;
  exportHint: string | null;
  scheduleError: string | null;
  onClose: () => void;
  watchingIds?: readonly string[];
  onWatchPlaylist: (playlistId: string) => void;
  t: Translate;
}

const QUALITIES: ReadonlyArray<[string, TextKey]> = [
  ["best", "qualityBest"],
  ["2160", "quality2160"],
  ["1440", "quality1440"],
  ["1080", "quality1080"],
  ["720", "quality720"],
  ["480", "quality480"],
  ["360", "quality360"],
];

const barButton =
  "flex h-8 shrink-0 items-center gap-1.5 rounded-lg border border-border px-2.5 text-xs hover:bg-surface-2 disabled:pointer-events-none disabled:opacity-50";

/** React keys for the rows: the row key, with a count after any repeat of it. */
function reactKeys(keys: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return keys.map((k) => {
    const n = seen.get(k) ?? 0;
    seen.set(k, n + 1);
    return n === 0 ? k : `${k}#${n}`;
  });
}

/** The analysed videos: which to take, in what order, format and quality, and what to do. */
export function VideoSelectDialog(props: VideoSelectDialogProps) {
  const { videos, format, quality, playlistLinkHint, exportHint, scheduleError, t } = props;
  const watchingIds = props.watchingIds ?? [];
  // The rows get handlers that never change, so a redraw of the dialog redraws only changed rows.
  const latest = useRef(props);
  latest.current = props;
  const onToggle = useCallback((v: VideoItem) => latest.current.onToggle(v), []);
  const onAudioChange = useCallback((id: string, code: string | null) => latest.current.onAudioChange(id, code), []);

  const keys = useMemo(() => videos.map(rowKey), [videos]);
  const ids = useMemo(() => reactKeys(keys), [keys]);
  const indexOf = useMemo(() => new Map(videos.map((v, i) => [v, i])), [videos]);
  const groups = useMemo(() => groupVideosByPlaylist(videos), [videos]);
  const long = isLongList(videos, groups);
  const named = groups.some(isNamed);
  const count = useMemo(() => selectionOf(videos).length, [videos]);
  const groupOfRow = useMemo(() => new Map(videos.map((v, i) => [keys[i], groupKey(v)])), [videos, keys]);
  // A row moves only among the rows of its own playlist.
  const { dragId, startDrag } = useReorder(keys, (next) => latest.current.onReorder(next), {
    sameGroup: (a, b) => groupOfRow.get(a) === groupOfRow.get(b),
  });

  const [scrollTop, setScrollTop] = useState(0);
  const [startAt, setStartAt] = useState(defaultScheduleTime);
  const layout = useMemo(() => (long ? { items: [], height: 0 } : layOutGroups(groups)), [long, groups]);
  // Grouped mode draws what the list's height shows; measured as the window changes.
  const scroller = useRef<HTMLDivElement>(null);
  const [viewHeight, setViewHeight] = useState(480);
  useEffect(() => {
    const node = scroller.current;
    if (!node) return;
    const measure = () => setViewHeight(node.clientHeight || 480);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, []);

  const row = (v: VideoItem, index: number, style?: CSSProperties) => (
    <VideoRow
      key={ids[index]}
      video={v}
      reorderId={keys[index]}
      dragging={dragId === keys[index]}
      onToggle={onToggle}
      onAudioChange={onAudioChange}
      onHandlePointerDown={(e) => startDrag(keys[index], e)}
      style={style}
      t={t}
    />
  );

  let list: ReactNode;
  if (long) {
    const { start, end } = rowWindow(scrollTop, videos.length);
    const drawn: ReactNode[] = [];
    for (let i = start; i < end; i++) {
      drawn.push(row(videos[i], i, { position: "absolute", top: i * videoRowHeight, left: 0, right: 0 }));
    }
    list = (
      <div data-long-list="" className="relative" style={{ height: videos.length * videoRowHeight }}>
        {drawn}
      </div>
    );
  } else {
    const drawn = itemsInView(layout.items, scrollTop, scrollTop + viewHeight).map((item) => {
      if (item.kind === "row") {
        return row(item.video, indexOf.get(item.video)!, { position: "absolute", top: item.top, left: 0, right: 0 });
      }
      const g = item.group;
      return (
        <header
          key={`group|${g.id ?? ""}|${g.title ?? ""}|${item.groupIndex}`}
          data-group={g.id ?? ""}
          style={{ position: "absolute", top: item.top, left: 0, right: 0, height: groupHeaderHeight }}
          className="flex items-center gap-3 border-b border-border px-2"
        >
          <div className="min-w-0 flex-1">
            <h3 className="m-0 truncate text-sm font-semibold">{g.title ?? t("otherVideos")}</h3>
            <div className="text-xs text-muted">{countText(t, g.videos.length, "oneVideo", "videosInPlaylist")}</div>
          </div>
          {g.id !== null ? (
            <button type="button" onClick={() => props.onWatchPlaylist(g.id!)} className={barButton}>
              {watchingIds.includes(g.id) ? t("watchingPlaylist") : t("watchPlaylist")}
            </button>
          ) : null}
        </header>
      );
    });
    list = (
      <div data-grouped-list="" className="relative" style={{ height: layout.height }}>
        {drawn}
      </div>
    );
  }

  const footer = (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-x-3 gap-y-2">
        <label className="flex items-center gap-2 text-xs text-muted">
          {t("format")}
          <Select label={t("format")} value={format} onChange={props.onFormatChange}>
            <option value="mp4">{t("mp4")}</option>
            <option value="mp3">{t("mp3")}</option>
          </Select>
        </label>
        {format === "mp3" ? (
          <span className="text-xs text-muted">{t("mp3")}</span>
        ) : (
          <>
            <label className="flex items-center gap-2 text-xs text-muted">
              {t("quality")}
              <Select label={t("quality")} value={quality} onChange={props.onQualityChange}>
                {QUALITIES.map(([value, key]) => (
                  <option key={value} value={value}>
                    {t(key)}
                  </option>
                ))}
              </Select>
            </label>
            <span className="min-w-0 flex-1 basis-48 text-xs text-muted">{t("qualityFallback")}</span>
          </>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <label className="flex items-center gap-2 text-xs text-muted">
          {t("scheduleFor")}
          <input
            type="datetime-local"
            aria-label={t("scheduleFor")}
            value={startAt}
            onChange={(e) => setStartAt(e.target.value)}
            className="h-8 rounded-lg border border-border bg-surface-2 px-2 text-sm text-text focus:border-accent"
          />
        </label>
        <div className="ml-auto flex flex-wrap items-center justify-end gap-2">
          <button type="button" disabled={count === 0} onClick={props.onExportLinks} className={barButton}>
            <FileText aria-hidden="true" size={14} />
            {t("exportLinks")}
          </button>
          <button type="button" onClick={props.onClose} className={barButton}>
            {t("cancel")}
          </button>
          <button type="button" disabled={count === 0} onClick={() => props.onSchedule(startAt)} className={barButton}>
            <CalendarClock aria-hidden="true" size={14} />
            {t("scheduleSave", { n: count })}
          </button>
          <button
            type="button"
            disabled={count === 0}
            onClick={props.onDownload}
            className="h-8 shrink-0 rounded-lg bg-accent px-4 text-sm font-semibold text-white hover:bg-accent-hover disabled:opacity-50"
          >
            {t("downloadN", { n: count })}
          </button>
        </div>
      </div>
      {scheduleError ? <p className="m-0 text-xs break-words text-danger">{scheduleError}</p> : null}
      {exportHint ? <p className="m-0 text-xs break-words text-muted">{exportHint}</p> : null}
    </div>
  );

  return (
    <DialogFrame
      title={t("download")}
      onClose={props.onClose}
      widthClass="w-[880px]"
      bodyClassName="flex min-h-0 flex-1 flex-col"
      footer={footer}
    >
      <div className="flex shrink-0 flex-col gap-1 px-5 pb-3">
        <div className="flex flex-wrap items-center gap-2">
          <div data-count="" className="min-w-0 flex-1 text-sm">
            {countText(t, count, "videoSelected", "videosSelected")}
            {named ? ` · ${countText(t, videos.length, "oneVideo", "playlistVideos")}` : ""}
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <button type="button" disabled={count < 2} onClick={props.onCreatePlaylistLink} className={barButton}>
              <Link aria-hidden="true" size={14} />
              {t("createPlaylistLink")}
            </button>
            <button type="button" onClick={props.onSelectAll} className={barButton}>
              <CheckSquare aria-hidden="true" size={14} />
              {t("selectAll")}
            </button>
            <button type="button" onClick={props.onClearAll} className={barButton}>
              <Square aria-hidden="true" size={14} />
              {t("clearAll")}
            </button>
            <button type="button" onClick={props.onInvert} className={barButton}>
              <Repeat aria-hidden="true" size={14} />
              {t("invertSelection")}
            </button>
          </div>
        </div>
        {playlistLinkHint ? <div className="text-xs break-words text-muted">{playlistLinkHint}</div> : null}
      </div>
      <div
        data-video-list=""
        ref={scroller}
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        className="min-h-[144px] flex-1 overflow-y-auto border-t border-border px-3"
      >
        {list}
      </div>
    </DialogFrame>
  );
}
