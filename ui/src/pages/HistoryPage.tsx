import type { HistoryItem } from "../bridge";
import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";

/** Times from the core, shown as "YYYY-MM-DD hh:mm". */
export const shortTime = (text: string) => text.replace("T", " ").slice(0, 16);

export interface HistoryPageProps {
  items: HistoryItem[];
  status: string | null;
  onClose: () => void;
  t: Translate;
}

export function HistoryPage({ items, status, onClose, t }: HistoryPageProps) {
  return (
    <DialogFrame title={t("history")} onClose={onClose}>
      {status ? <p className="mt-0 text-sm text-muted">{status}</p> : null}
      {items.length === 0 ? (
        <p className="m-0 py-8 text-center text-sm text-muted">{t("noHistory")}</p>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {items.map((item) => (
            <li key={item.id} data-history={item.id} className="min-w-0 rounded-lg border border-border px-3 py-2">
              <div className="truncate text-sm" title={item.title}>
                {item.title}
              </div>
              <div className="text-xs text-muted">
                {shortTime(item.date)} · {t(item.status)}
              </div>
            </li>
          ))}
        </ul>
      )}
    </DialogFrame>
  );
}
