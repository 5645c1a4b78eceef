import type { Translate } from "../texts";
import { DialogFrame } from "./DialogFrame";

/** The notice about other sites' content, also shown by the Settings and About views. */
export function RightsNoticeText({ t }: { t: Translate }) {
  return (
    <div className="flex flex-col gap-3 text-sm break-words">
      <p className="m-0">{t("rightsBody1")}</p>
      <p className="m-0">{t("rightsBody2")}</p>
      <p className="m-0 text-muted">{t("rightsBody3")}</p>
    </div>
  );
}

export interface RightsDialogProps {
  t: Translate;
  onAccept: () => void;
  onClose: () => void;
}

export function RightsDialog({ t, onAccept, onClose }: RightsDialogProps) {
  return (
    <DialogFrame
      title={t("rightsTitle")}
      onClose={onClose}
      widthClass="w-[480px]"
      footer={
        <div className="flex justify-end gap-2">
          <button
            type="button"
            onClick={onClose}
            className="rounded-lg border border-border px-4 py-2 text-sm hover:bg-surface-2"
          >
            {t("cancel")}
          </button>
          <button
            type="button"
            onClick={onAccept}
            className="rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent-hover"
          >
            {t("rightsAccept")}
          </button>
        </div>
      }
    >
      <RightsNoticeText t={t} />
    </DialogFrame>
  );
}
