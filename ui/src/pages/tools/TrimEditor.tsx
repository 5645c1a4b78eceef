import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type RefObject } from "react";
import { Pause, Play } from "lucide-react";
import { fileSrc } from "../../bridge";
import {
  clampTrimRange,
  formatTrimTime,
  previewFits,
  previewSource,
  timeAtPointer,
  timelineLength,
  timePercent,
} from "./editorLogic";

export interface TrimEditorProps {
  path: string;
  knownDuration?: number | null;
  start: number;
  end: number;
  onChange: (start: number, end: number) => void;
  labels: { setStart: string; setEnd: string; play: string; selection: string };
}

type Target = "start" | "end" | "seek";

export const assetSource = (path: string) => previewSource(path, (p) => fileSrc(p) || p);

/**
 * What the preview player loads for `path`. The web view's media player reads only network and
 * blob addresses, so a local file is read through the asset scheme (which decides what may be
 * read) into a blob address, released when the path changes or the editor closes. A file that
 * is too large, or that the scheme refuses, gives no source: the timeline works without video.
 */
export function usePreviewSource(path: string): string | null {
  const [source, setSource] = useState<string | null>(null);
  useEffect(() => {
    const asset = assetSource(path);
    if (!/^asset:/i.test(asset)) {
      setSource(asset);
      return;
    }
    setSource(null);
    const abort = new AbortController();
    let blobUrl: string | null = null;
    fetch(asset, { signal: abort.signal })
      .then(async (response) => {
        if (!response.ok || !previewFits(response.headers.get("Content-Length"))) {
          abort.abort();
          return;
        }
        const blob = await response.blob();
        if (abort.signal.aborted) return;
        blobUrl = URL.createObjectURL(blob);
        setSource(blobUrl);
      })
      .catch(() => {});
    return () => {
      abort.abort();
      if (blobUrl) URL.revokeObjectURL(blobUrl);
    };
  }, [path]);
  return source;
}

/**
 * Empties the player when its source goes away: without a source attribute the element would
 * go on showing, and playing, the last file.
 */
export function useUnloadWithoutSource(video: RefObject<HTMLVideoElement | null>, source: string | null) {
  useEffect(() => {
    const player = video.current;
    if (source === null && player && player.currentSrc) player.load();
  }, [video, source]);
}

/** A preview with a timeline on which the part to keep is chosen. */
export function TrimEditor({ path, knownDuration, start, end, onChange, labels }: TrimEditorProps) {
  const video = useRef<HTMLVideoElement>(null);
  const timeline = useRef<HTMLDivElement>(null);
  const dragging = useRef<Target | null>(null);
  const [current, setCurrent] = useState(0);
  const [playerDuration, setPlayerDuration] = useState(0);
  const [playing, setPlaying] = useState(false);
  // A new file starts from nothing: the last file's length and playhead must not bound the
  // new one's range while its own metadata has not loaded (or never will).
  const [shownPath, setShownPath] = useState(path);
  if (shownPath !== path) {
    setShownPath(path);
    setCurrent(0);
    setPlayerDuration(0);
    setPlaying(false);
  }
  const d = timelineLength(playerDuration, knownDuration);
  const source = usePreviewSource(path);
  useUnloadWithoutSource(video, source);

  // Playback of the selection ends at its end.
  useEffect(() => {
    if (playing && current >= end) video.current?.pause();
  }, [current, end, playing]);

  const seek = (t: number) => {
    const player = video.current;
    if (player) {
      try {
        player.currentTime = t;
      } catch {
        // A player without media ignores the seek.
      }
    }
    setCurrent(t);
  };

  const moveTo = (target: Target, t: number) => {
    if (target === "start") {
      const r = clampTrimRange(t, end, d);
      onChange(r.start, r.end);
    } else if (target === "end") {
      const r = clampTrimRange(start, t, d);
      onChange(r.start, r.end);
    }
    seek(t);
  };

  const pointerTime = (event: PointerEvent<HTMLDivElement>) => {
    const box = timeline.current!.getBoundingClientRect();
    return timeAtPointer(event.clientX, box.left, box.width, d);
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    const handle = (event.target as HTMLElement).closest<HTMLElement>("[data-handle]");
    const target = (handle?.dataset.handle as Target | undefined) ?? "seek";
    dragging.current = target;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    moveTo(target, pointerTime(event));
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (dragging.current) moveTo(dragging.current, pointerTime(event));
  };

  const release = () => {
    dragging.current = null;
  };

  const onHandleKey = (target: "start" | "end") => (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    const step = (event.shiftKey ? 5 : 0.5) * (event.key === "ArrowLeft" ? -1 : 1);
    moveTo(target, (target === "start" ? start : end) + step);
  };

  const togglePlay = () => {
    const player = video.current;
    if (!player) return;
    if (player.paused) {
      // The playhead moves in the state too, before playing: the stop at the end looks at it,
      // and the player's own report of the jump comes only after playback has begun.
      if (player.currentTime < start || player.currentTime >= end) seek(start);
      void player.play().catch(() => {});
    } else {
      player.pause();
    }
  };

  const setFromPlayhead = (target: "start" | "end") => {
    const r = target === "start" ? clampTrimRange(current, end, d) : clampTrimRange(start, current, d);
    onChange(r.start, r.end);
  };

  const startPct = timePercent(start, d);
  const widthPct = d > 0 ? ((end - start) / d) * 100 : 0;

  const handle = (target: "start" | "end", value: number, label: string) => (
    <div
      role="slider"
      tabIndex={0}
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={Math.round(d)}
      aria-valuenow={Math.round(value)}
      data-handle={target}
      onKeyDown={onHandleKey(target)}
      className="absolute top-0 bottom-0 w-4 -translate-x-1/2 cursor-ew-resize rounded-sm border border-accent bg-surface outline-none focus-visible:ring-2 focus-visible:ring-accent"
      style={{ left: `${timePercent(value, d)}%` }}
    />
  );

  return (
    <div className="flex flex-col gap-2" data-trim-editor>
      <div className="relative mx-auto aspect-video w-[min(100%,71vh)] overflow-hidden rounded-lg bg-black">
        <video
          ref={video}
          src={source ?? undefined}
          data-preview-loaded={source ? "" : undefined}
          preload="metadata"
          playsInline
          onClick={togglePlay}
          onLoadedMetadata={(e) => {
            const value = e.currentTarget.duration;
            setPlayerDuration(Number.isFinite(value) ? value : 0);
          }}
          onTimeUpdate={(e) => setCurrent(e.currentTarget.currentTime)}
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          className="size-full object-contain"
        />
      </div>
      <div
        ref={timeline}
        data-timeline
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={release}
        onPointerCancel={release}
        className="relative h-10 touch-none rounded-md bg-surface-2 select-none"
      >
        <div
          aria-hidden="true"
          data-selection
          className="absolute top-0 bottom-0 border-y-2 border-accent bg-accent/15"
          style={{ left: `${startPct}%`, width: `${Math.max(0, widthPct)}%` }}
        />
        <div
          aria-hidden="true"
          data-playhead
          className="absolute top-0 bottom-0 w-0.5 -translate-x-1/2 bg-text"
          style={{ left: `${timePercent(current, d)}%` }}
        />
        {handle("start", start, labels.setStart)}
        {handle("end", end, labels.setEnd)}
      </div>
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <button
          type="button"
          aria-label={labels.play}
          onClick={togglePlay}
          className="grid size-8 place-items-center rounded-lg border border-border hover:bg-surface-2"
        >
          {playing ? <Pause aria-hidden="true" size={16} /> : <Play aria-hidden="true" size={16} />}
        </button>
        <span data-trim-clock className="tabular-nums text-muted">
          {formatTrimTime(current)} / {formatTrimTime(d)}
        </span>
        <span className="flex-1" />
        <button
          type="button"
          onClick={() => setFromPlayhead("start")}
          className="rounded-lg border border-border px-2.5 py-1 hover:bg-surface-2"
        >
          {labels.setStart}
        </button>
        <button
          type="button"
          onClick={() => setFromPlayhead("end")}
          className="rounded-lg border border-border px-2.5 py-1 hover:bg-surface-2"
        >
          {labels.setEnd}
        </button>
      </div>
      <div data-trim-selection className="text-xs text-muted tabular-nums">
        {labels.selection}: {formatTrimTime(start)} {"\u2013"} {formatTrimTime(end)} ({formatTrimTime(Math.max(0, end - start))})
      </div>
    </div>
  );
}
