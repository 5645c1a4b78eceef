import type { WatchNewPayload } from "../bridge";
import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";

export function NewVideosPlaceholder({
  notice,
  onClose,
  t,
}: {
  notice: WatchNewPayload;
  onClose: () => void;
  t: Translate;
}) {
  return (
    <DialogFrame title={t("newVideosTitle")} onClose={onClose} widthClass="w-[480px]">
      <p className="m-0 text-sm break-words">
        {t("newVideosBody", { n: notice.videos.length, title: notice.playlist.title })}
      </p>
    </DialogFrame>
  );
}
