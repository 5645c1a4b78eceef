import type { ScheduledDownload } from "../bridge";
import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";

export interface SchedulesPageProps {
  items: ScheduledDownload[];
  status: string | null;
  onClose: () => void;
  t: Translate;
}

export function SchedulesPage({ items, status, onClose, t }: SchedulesPageProps) {
  return (
    <DialogFrame title={t("schedules")} onClose={onClose}>
      {status ? <p className="mt-0 text-sm text-muted">{status}</p> : null}
      {items.length === 0 ? (
        <p className="m-0 py-8 text-center text-sm text-muted">{t("noSchedules")}</p>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {items.map((item) => (
            <li key={item.id} data-schedule={item.id} className="min-w-0 rounded-lg border border-border px-3 py-2">
              <div className="truncate text-sm">{item.videos.map((v) => v.title).join(", ")}</div>
              <div className="text-xs text-muted">
                {new Date(item.startsAt).toLocaleString()} · {item.status}
              </div>
            </li>
          ))}
        </ul>
      )}
    </DialogFrame>
  );
}
