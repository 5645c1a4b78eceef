import { useMemo, useState } from "react";
import { FileDown, FolderOpen, RotateCcw, Search, Trash2 } from "lucide-react";
import type { HistoryItem } from "../bridge";
import type { TextKey, Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";
import { filterHistory, historyThumbnail } from "../state/historyLinks";

/** Times from the core, shown as "YYYY-MM-DD hh:mm". */
export const shortTime = (text: string) => text.replace("T", " ").slice(0, 16);

export interface HistoryPageProps {
  items: HistoryItem[];
  status: string | null;
  onClose: () => void;
  onClear: () => void;
  onExport: () => void;
  onRedownload: (item: HistoryItem) => void;
  onOpenFile: (path: string) => void;
  t: Translate;
}

function statusLabel(status: string): [TextKey, string] {
  switch (status) {
    case "completed":
    case "skipped":
      return ["statusDownloaded", "text-success"];
    case "failed":
      return ["statusFailed", "text-danger"];
    case "cancelled":
      return ["cancelled", "text-muted"];
    default:
      return ["failed", "text-muted"];
  }
}

const smallButton =
  "inline-flex items-center gap-1.5 rounded-md border border-border px-2 py-1 text-xs whitespace-nowrap hover:bg-surface-2";

export function HistoryPage({ items, status, onClose, onClear, onExport, onRedownload, onOpenFile, t }: HistoryPageProps) {
  const [search, setSearch] = useState("");
  const shown = useMemo(() => filterHistory(items, search), [items, search]);
  return (
    <DialogFrame inView title={t("history")} onClose={onClose}>
      <div className="mb-3 flex flex-wrap items-center gap-2 rounded-xl border border-border bg-surface-2 p-2">
        <label className="flex min-w-40 flex-1 items-center gap-2 rounded-lg border border-border bg-surface px-2">
          <Search aria-hidden="true" size={16} className="shrink-0 text-muted" />
          <input
            type="search"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={t("historySearch")}
            aria-label={t("historySearch")}
            className="h-9 min-w-0 flex-1 bg-transparent text-sm text-text outline-none"
          />
        </label>
        <button type="button" onClick={onExport} className={`${smallButton} h-9 px-3 text-sm`}>
          <FileDown aria-hidden="true" size={16} />
          {t("exportPdf")}
        </button>
        <button type="button" onClick={onClear} className={`${smallButton} h-9 px-3 text-sm text-danger`}>
          <Trash2 aria-hidden="true" size={16} />
          {t("clearHistory")}
        </button>
      </div>
      {status ? (
        <p data-history-status className="mt-0 mb-3 text-xs text-muted">
          {status}
        </p>
      ) : null}
      {shown.length === 0 ? (
        <p className="m-0 py-8 text-center text-sm text-muted">{t("noHistory")}</p>
      ) : (
        <ul className="m-0 flex max-h-[460px] list-none flex-col gap-2 overflow-y-auto p-0">
          {shown.map((item) => {
            const thumb = historyThumbnail(item);
            const [labelKey, colour] = statusLabel(item.status);
            return (
              <li
                key={item.id}
                data-history={item.id}
                className="flex min-w-0 shrink-0 items-center gap-3 rounded-lg border border-border px-2 py-2"
              >
                {thumb ? (
                  <div className="h-14 w-24 shrink-0 overflow-hidden rounded-md bg-surface-2">
                    {/* A picture that fails to load leaves the box's own colour. */}
                    <img
                      src={thumb}
                      alt=""
                      onError={(e) => {
                        e.currentTarget.style.visibility = "hidden";
                      }}
                      className="size-full object-cover"
                    />
                  </div>
                ) : (
                  <div data-no-thumbnail className="h-14 w-24 shrink-0 rounded-md bg-surface-2" />
                )}
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm" title={item.title}>
                    {item.title}
                  </div>
                  <div className="mt-0.5 flex flex-wrap gap-x-2 text-xs">
                    <span data-history-status-label className={`font-semibold ${colour}`}>
                      {t(labelKey)}
                    </span>
                    <span className="text-muted">{shortTime(item.date)}</span>
                  </div>
                </div>
                <div className="flex shrink-0 flex-col gap-1">
                  <button type="button" onClick={() => onRedownload(item)} className={smallButton}>
                    <RotateCcw aria-hidden="true" size={14} />
                    {t("redownload")}
                  </button>
                  {item.filePath ? (
                    <button type="button" onClick={() => onOpenFile(item.filePath!)} className={smallButton}>
                      <FolderOpen aria-hidden="true" size={14} />
                      {t("openFile")}
                    </button>
                  ) : null}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </DialogFrame>
  );
}
