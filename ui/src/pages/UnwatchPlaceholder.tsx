import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";

export function UnwatchPlaceholder({
  error,
  onClose,
  t,
}: {
  error: string | null;
  onClose: () => void;
  t: Translate;
}) {
  return (
    <DialogFrame title={t("stopWatching")} onClose={onClose} widthClass="w-[440px]">
      {error ? <p className="m-0 text-sm break-words text-danger">{error}</p> : null}
    </DialogFrame>
  );
}
