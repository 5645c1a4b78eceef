import { memo, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { GripVertical, TriangleAlert } from "lucide-react";
import type { VideoItem } from "../bridge";
import type { Translate } from "../texts";
import { youtubeThumbnailUrl } from "../links";
import { Thumbnail } from "../components/Thumbnail";
import { bestQualityLabel, formatDuration, pad2 } from "../components/formatters";

export interface VideoRowProps {
  video: VideoItem;
  onToggle: (video: VideoItem) => void;
  onAudioChange: (id: string, code: string | null) => void;
  dragging: boolean;
  reorderId: string;
  onHandlePointerDown: (event: ReactPointerEvent) => void;
  t: Translate;
  /** Placement in long-list mode. */
  style?: CSSProperties;
}

// The handle's press handler is made afresh for each drawing but always starts a drag of
// `reorderId`, so it does not count as a change.
function sameRow(a: VideoRowProps, b: VideoRowProps): boolean {
  return (
    a.video === b.video &&
    a.dragging === b.dragging &&
    a.reorderId === b.reorderId &&
    a.onToggle === b.onToggle &&
    a.onAudioChange === b.onAudioChange &&
    a.t === b.t &&
    a.style?.top === b.style?.top
  );
}

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

/** One analysed video in the selection dialog. */
export const VideoRow = memo(function VideoRow(props: VideoRowProps) {
  const { video, onToggle, onAudioChange, dragging, reorderId, onHandlePointerDown, t, style } = props;
  const { available } = video;
  const second = available
    ? [video.uploader ?? "", bestQualityLabel(video.availableQualities ?? []) ?? ""].filter((s) => s !== "").join(" · ")
    : video.unavailableReason || t("videoUnavailable");
  const tracks = video.audioLanguages ?? [];
  const cursor = !available ? "cursor-not-allowed" : dragging ? "cursor-grabbing" : "cursor-grab";

  return (
    <div
      data-reorder-id={reorderId}
      data-video={video.id}
      style={style}
      className={`flex h-[72px] min-w-0 items-center gap-3 border-b border-border px-2 ${
        dragging ? "opacity-50" : !available ? "opacity-60" : ""
      }`}
    >
      <button
        type="button"
        aria-label={t("dragToReorder")}
        title={t("dragToReorder")}
        aria-disabled={!available || undefined}
        onPointerDown={(e) => {
          if (available) onHandlePointerDown(e);
        }}
        className={`shrink-0 touch-none text-muted ${cursor}`}
      >
        <GripVertical aria-hidden="true" size={16} />
      </button>
      <input
        type="checkbox"
        aria-label={video.title}
        checked={video.selected && available}
        disabled={!available}
        onChange={() => onToggle(video)}
        onClick={stop}
        className="size-4 shrink-0 accent-(--accent)"
      />
      <Thumbnail
        src={video.thumbnail || youtubeThumbnailUrl(video.id)}
        className="pointer-events-none h-12 w-[84px] shrink-0 rounded-md bg-surface-2 object-cover"
      />
      {video.playlistIndex !== null && video.playlistIndex !== undefined ? (
        <span className="w-6 shrink-0 text-xs text-muted tabular-nums">{pad2(video.playlistIndex)}</span>
      ) : null}
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium" title={video.title}>
          {video.title}
        </div>
        <div className="truncate text-xs text-muted">{second}</div>
      </div>
      {available && tracks.length > 1 ? (
        <label className="flex shrink-0 items-center gap-1 text-xs text-muted" onPointerDown={stop} onClick={stop}>
          {t("audioLanguage")}
          <select
            aria-label={t("audioLanguage")}
            value={video.selectedAudio ?? ""}
            onChange={(e) => onAudioChange(video.id, e.target.value === "" ? null : e.target.value)}
            className="h-7 max-w-32 rounded-md border border-border bg-surface-2 px-1 text-xs text-text"
          >
            <option value="">{t("audioDefault")}</option>
            {tracks.map((track) => (
              <option key={track.code} value={track.code}>
                {track.name}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      <span className="w-14 shrink-0 text-right text-xs text-muted tabular-nums">
        {available ? (
          formatDuration(video.duration)
        ) : (
          <TriangleAlert aria-label={t("videoUnavailable")} size={16} className="ml-auto text-warning" />
        )}
      </span>
    </div>
  );
}, sameRow);
