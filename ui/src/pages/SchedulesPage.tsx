import { CalendarClock, FileDown, Trash2, X } from "lucide-react";
import type { ScheduledDownload } from "../bridge";
import { countText, type TextKey, type Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";
import { qualityLabel } from "../components/formatters";

export interface SchedulesPageProps {
  items: ScheduledDownload[];
  status: string | null;
  /** Why the stored schedules could not be read; the list then is not "none". */
  error: string | null;
  onClose: () => void;
  onCancel: (id: string) => void;
  onRemove: (id: string) => void;
  onExport: (schedule: ScheduledDownload) => void;
  t: Translate;
}

/** A start time in the engine's own date-and-time format; text that is no date stays as it is. */
export function startTimeText(startsAt: string): string {
  const when = new Date(startsAt);
  return Number.isNaN(when.getTime()) ? startsAt : when.toLocaleString();
}

/** The links of some videos for a text file: the page address, else the media address. */
function statusLabel(status: string): [TextKey, string] {
  switch (status) {
    case "pending":
      return ["schedulePending", "text-accent"];
    case "completed":
      return ["scheduleCompleted", "text-success"];
    case "cancelled":
      return ["scheduleCancelled", "text-muted"];
    default:
      return ["scheduleStarted", "text-muted"];
  }
}

function detailText(item: ScheduledDownload, t: Translate): string {
  const parts = [countText(t, item.videos.length, "videoSelected", "videosSelected")];
  const titles: string[] = [];
  for (const video of item.videos) {
    const title = video.playlistTitle;
    if (title && !titles.includes(title)) titles.push(title);
  }
  parts.push(...titles);
  parts.push(item.format === "mp3" ? t("mp3") : qualityLabel(item.quality));
  return parts.join(" · ");
}

const iconButton = "grid size-8 shrink-0 place-items-center rounded-lg text-muted hover:bg-surface-2 hover:text-text";

export function SchedulesPage({ items, status, error, onClose, onCancel, onRemove, onExport, t }: SchedulesPageProps) {
  return (
    <DialogFrame inView title={t("schedules")} onClose={onClose}>
      {status ? (
        <p data-schedules-status className="mt-0 mb-3 text-xs break-words text-muted">
          {status}
        </p>
      ) : null}
      {error ? (
        <p role="alert" data-schedules-error className="mt-0 mb-3 text-sm break-words text-danger">
          {t("schedulesUnreadable")} {error}
        </p>
      ) : null}
      {items.length === 0 ? (
        error ? null : <p className="m-0 py-8 text-center text-sm text-muted">{t("noSchedules")}</p>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {items.map((item) => {
            const [labelKey, colour] = statusLabel(item.status);
            const pending = item.status === "pending";
            return (
              <li
                key={item.id}
                data-schedule={item.id}
                className="flex min-w-0 items-center gap-3 rounded-lg border border-border px-3 py-2"
              >
                <div className="min-w-0 flex-1">
                  <div className="flex flex-wrap items-center gap-x-2 text-sm">
                    <CalendarClock aria-hidden="true" size={15} className="shrink-0 text-muted" />
                    <span data-schedule-time>{startTimeText(item.startsAt)}</span>
                    <span data-schedule-status className={`font-medium ${colour}`}>
                      {t(labelKey)}
                    </span>
                  </div>
                  <div data-schedule-detail className="mt-0.5 text-xs break-words text-muted">
                    {detailText(item, t)}
                  </div>
                </div>
                <div className="flex shrink-0 gap-1">
                  <button
                    type="button"
                    title={t("exportLinks")}
                    aria-label={t("exportLinks")}
                    onClick={() => onExport(item)}
                    className={iconButton}
                  >
                    <FileDown aria-hidden="true" size={16} />
                  </button>
                  {pending ? (
                    <button
                      type="button"
                      title={t("cancelSchedule")}
                      aria-label={t("cancelSchedule")}
                      onClick={() => onCancel(item.id)}
                      className={iconButton}
                    >
                      <X aria-hidden="true" size={16} />
                    </button>
                  ) : (
                    <button
                      type="button"
                      title={t("removeSchedule")}
                      aria-label={t("removeSchedule")}
                      onClick={() => onRemove(item.id)}
                      className={iconButton}
                    >
                      <Trash2 aria-hidden="true" size={16} />
                    </button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </DialogFrame>
  );
}
