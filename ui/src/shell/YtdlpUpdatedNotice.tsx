import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";

export interface YtdlpUpdatedNoticeProps {
  version: string | null;
  onClose: () => void;
  t: Translate;
}

export function YtdlpUpdatedNotice({ version, onClose, t }: YtdlpUpdatedNoticeProps) {
  return (
    <DialogFrame
      title={t("ytdlpAutoUpdatedTitle")}
      onClose={onClose}
      widthClass="w-[420px]"
      footer={
        <div className="flex justify-end">
          <button
            type="button"
            onClick={onClose}
            className="rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent-hover"
          >
            {t("close")}
          </button>
        </div>
      }
    >
      <p className="m-0 text-sm break-words">{t("ytdlpAutoUpdated", { version: version ?? "" })}</p>
      <p className="mt-2 mb-0 text-sm text-muted">{t("ytdlpAutoUpdatedRetry")}</p>
    </DialogFrame>
  );
}
