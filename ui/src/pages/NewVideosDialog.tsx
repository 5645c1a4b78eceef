import type { WatchNewPayload } from "../bridge";
import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";

const LISTED = 12;

export interface NewVideosDialogProps {
  notice: WatchNewPayload;
  onDownload: () => void;
  onClose: () => void;
  t: Translate;
}

export function NewVideosDialog({ notice, onDownload, onClose, t }: NewVideosDialogProps) {
  const params = { n: notice.videos.length, title: notice.playlist.title };
  return (
    <DialogFrame
      title={t("newVideosTitle")}
      onClose={onClose}
      widthClass="w-[480px]"
      footer={
        <div className="flex flex-wrap justify-end gap-2">
          <button type="button" onClick={onClose} className="rounded-lg border border-border px-4 py-2 text-sm hover:bg-surface-2">
            {t("later")}
          </button>
          {notice.autoQueued ? null : (
            <button
              type="button"
              onClick={onDownload}
              className="rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent-hover"
            >
              {t("downloadNew")}
            </button>
          )}
        </div>
      }
    >
      <p className="mt-0 mb-3 text-sm break-words">
        {notice.autoQueued ? t("newVideosAuto", params) : t("newVideosBody", params)}
      </p>
      <ul className="m-0 flex max-h-56 list-none flex-col gap-1 overflow-y-auto p-0 text-sm text-muted">
        {notice.videos.slice(0, LISTED).map((video, index) => (
          <li key={`${video.id}-${index}`} className="shrink-0 truncate" title={video.title}>
            {video.title}
          </li>
        ))}
      </ul>
    </DialogFrame>
  );
}
