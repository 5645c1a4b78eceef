import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";

export interface StopWatchingDialogProps {
  title: string;
  error: string | null;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
  t: Translate;
}

export function StopWatchingDialog({ title, error, busy, onConfirm, onClose, t }: StopWatchingDialogProps) {
  // While the call runs, the dialog stays: its answer decides whether it closes.
  const close = () => {
    if (!busy) onClose();
  };
  return (
    <DialogFrame
      title={t("stopWatching")}
      onClose={close}
      widthClass="w-[440px]"
      footer={
        <div className="flex flex-wrap justify-end gap-2">
          <button
            type="button"
            onClick={close}
            disabled={busy}
            className="rounded-lg border border-border px-4 py-2 text-sm hover:bg-surface-2 disabled:opacity-50"
          >
            {t("cancel")}
          </button>
          <button
            type="button"
            onClick={onConfirm}
            disabled={busy}
            className="rounded-lg bg-danger px-4 py-2 text-sm font-medium text-white hover:opacity-90 disabled:opacity-50"
          >
            {t("stopWatching")}
          </button>
        </div>
      }
    >
      <p className="m-0 text-sm break-words">{t("confirmWatchStop", { title })}</p>
      {error ? (
        <p role="alert" className="mt-3 mb-0 text-sm break-words text-danger">
          {error}
        </p>
      ) : null}
    </DialogFrame>
  );
}
