import type { WatchedPlaylist } from "../bridge";
import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";
import { shortTime } from "./HistoryPage";

export interface WatchPageProps {
  items: WatchedPlaylist[];
  globalPaused: boolean;
  checking: boolean;
  adding: boolean;
  error: string | null;
  onClose: () => void;
  t: Translate;
}

export function WatchPage({ items, globalPaused, error, onClose, t }: WatchPageProps) {
  return (
    <DialogFrame
      title={t("watchedPlaylists")}
      onClose={onClose}
      widthClass="w-[640px]"
      footer={
        <div className="flex justify-end">
          <button type="button" onClick={onClose} className="rounded-lg border border-border px-4 py-2 text-sm">
            {t("close")}
          </button>
        </div>
      }
    >
      {globalPaused ? <p className="mt-0 text-sm text-muted">{t("watchesPausedHint")}</p> : null}
      {error ? (
        <p role="alert" className="mt-0 text-sm break-words text-danger">
          {error}
        </p>
      ) : null}
      {items.length === 0 ? (
        <p className="m-0 py-8 text-center text-sm text-muted">{t("noWatchedPlaylists")}</p>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {items.map((item) => (
            <li key={item.id} data-watch={item.id} className="min-w-0 rounded-lg border border-border px-3 py-2">
              <div className="truncate text-sm">{item.title}</div>
              <div className="text-xs text-muted">
                {t("lastChecked")}: {item.lastChecked ? shortTime(item.lastChecked) : "—"}
              </div>
            </li>
          ))}
        </ul>
      )}
    </DialogFrame>
  );
}
