import type { VideoItem } from "../bridge";
import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";
import { qualityLabel } from "../components/formatters";

export interface SelectionPlaceholderProps {
  videos: VideoItem[];
  format: string;
  quality: string;
  hints: Array<string | null>;
  onClose: () => void;
  t: Translate;
}

/** The analysed videos; the choosing and ordering controls come with the selection dialog. */
export function SelectionPlaceholder({ videos, format, quality, hints, onClose, t }: SelectionPlaceholderProps) {
  return (
    <DialogFrame title={t("download")} onClose={onClose} widthClass="w-[880px]">
      <p className="mt-0 text-sm text-muted">
        {t("videosSelected", { n: videos.filter((v) => v.selected).length })} · {format.toUpperCase()} ·{" "}
        {qualityLabel(quality)}
      </p>
      <ul className="m-0 flex list-none flex-col gap-1 p-0">
        {videos.map((video, i) => (
          <li key={`${video.id}-${i}`} data-video={video.id} className="truncate text-sm" title={video.title}>
            {video.title}
          </li>
        ))}
      </ul>
      {hints
        .filter((h): h is string => h !== null)
        .map((hint) => (
          <p key={hint} className="mb-0 text-xs break-words text-muted">
            {hint}
          </p>
        ))}
    </DialogFrame>
  );
}
