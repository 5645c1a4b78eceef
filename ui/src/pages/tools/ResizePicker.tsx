import { useRef, useState } from "react";
import { matchingPreset, presetSize, resizePresets } from "./editorLogic";
import { usePreviewSource, useUnloadWithoutSource } from "./TrimEditor";

export interface ResizePickerProps {
  path: string;
  srcWidth?: number | null;
  srcHeight?: number | null;
  width: string;
  height: string;
  onChange: (width: string, height: string) => void;
  customLabel: string;
}

/** A preview and four preset heights that fill the width and height in the source's ratio. */
export function ResizePicker({ path, srcWidth, srcHeight, width, height, onChange, customLabel }: ResizePickerProps) {
  const video = useRef<HTMLVideoElement>(null);
  const [natural, setNatural] = useState({ width: 0, height: 0 });
  // A new file's size is its own: the last file's must not fill the presets meanwhile.
  const [shownPath, setShownPath] = useState(path);
  if (shownPath !== path) {
    setShownPath(path);
    setNatural({ width: 0, height: 0 });
  }
  const w = srcWidth || natural.width || 0;
  const h = srcHeight || natural.height || 0;
  const matched = matchingPreset(w, h, width, height);
  const source = usePreviewSource(path);
  useUnloadWithoutSource(video, source);

  return (
    <div className="flex flex-col gap-2" data-resize-picker>
      <div className="relative mx-auto aspect-video w-[min(100%,71vh)] overflow-hidden rounded-lg bg-black">
        <video
          ref={video}
          src={source ?? undefined}
          preload="metadata"
          controls
          playsInline
          onLoadedMetadata={(e) =>
            setNatural({ width: e.currentTarget.videoWidth, height: e.currentTarget.videoHeight })
          }
          className="size-full object-contain"
        />
      </div>
      <div className="flex flex-wrap items-center gap-1.5">
        {resizePresets.map((preset) => (
          <button
            key={preset}
            type="button"
            aria-pressed={matched === preset}
            onClick={() => {
              const size = presetSize(w, h, preset);
              onChange(String(size.width), String(size.height));
            }}
            className={`rounded-lg border px-2.5 py-1 text-sm ${
              matched === preset ? "border-accent bg-accent text-white" : "border-border hover:bg-surface-2"
            }`}
          >
            {preset}p
          </button>
        ))}
        <span
          data-custom={matched === null ? "on" : "off"}
          className={`rounded-lg border px-2.5 py-1 text-sm ${
            matched === null ? "border-accent text-accent" : "border-border text-muted"
          }`}
        >
          {customLabel}
        </span>
      </div>
      <div data-resize-line className="text-xs text-muted tabular-nums">
        {w && h ? `${w}\u00d7${h}` : "\u2014"} {"\u2192"} {width}
        {"\u00d7"}
        {height}
      </div>
    </div>
  );
}
