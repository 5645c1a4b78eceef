import { Download, GripVertical, LoaderCircle } from "lucide-react";
import type { DownloadJob } from "../bridge";
import type { Translate } from "../texts";
import { useReorder } from "../components/useReorder";
import { formatSpeed } from "../components/formatters";

export interface DownloadsViewProps {
  tasks: DownloadJob[];
  missingComponent: boolean;
  analyzing: boolean;
  onOpenDiagnostics: () => void;
  onReorder: (ids: string[]) => void;
  t: Translate;
}

export function EmptyDownloads({ analyzing, t }: { analyzing: boolean; t: Translate }) {
  if (analyzing) {
    return (
      <div className="flex flex-col items-center gap-3 py-16 text-sm text-muted">
        <LoaderCircle aria-hidden="true" size={32} className="animate-spin text-accent" />
        {t("analyzing")}
      </div>
    );
  }
  return (
    <div className="flex flex-col items-center gap-3 py-16 text-center">
      <div className="grid size-24 place-items-center rounded-3xl bg-surface-2 text-muted">
        <Download aria-hidden="true" size={40} />
      </div>
      <h2 className="m-0 text-lg font-semibold">{t("emptyTitle")}</h2>
      <p className="m-0 text-sm text-muted">{t("emptySubtitle")}</p>
    </div>
  );
}

/** The download queue: header, missing-tool banner, then the tasks in queue order. */
export function DownloadsView(props: DownloadsViewProps) {
  const { tasks, missingComponent, analyzing, onOpenDiagnostics, onReorder, t } = props;
  const { dragId, startDrag, handleKeyDown } = useReorder(
    tasks.map((task) => task.id),
    onReorder,
  );

  return (
    <div className="flex flex-col gap-4 px-6 py-5">
      <h1 className="m-0 text-lg font-semibold">{t("downloads")}</h1>
      {missingComponent ? (
        <div className="flex items-center gap-3 rounded-lg border border-warning/30 bg-warning/10 px-3 py-2 text-sm">
          <span className="min-w-0 flex-1">{t("missingComponent")}</span>
          <button type="button" onClick={onOpenDiagnostics} className="shrink-0 text-accent underline">
            {t("openDiagnostics")}
          </button>
        </div>
      ) : null}
      {tasks.length === 0 ? (
        <EmptyDownloads analyzing={analyzing} t={t} />
      ) : (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {tasks.map((task) => (
            <li
              key={task.id}
              data-reorder-id={task.id}
              data-task={task.id}
              data-status={task.status}
              data-output={task.outputPath ?? undefined}
              className={`flex min-w-0 items-start gap-3 rounded-xl border border-border bg-surface p-3 ${
                dragId === task.id ? "opacity-60" : ""
              }`}
            >
              <button
                type="button"
                aria-label={t("dragToReorder")}
                title={t("dragToReorder")}
                onPointerDown={(e) => startDrag(task.id, e)}
                onKeyDown={(e) => handleKeyDown(task.id, e)}
                className={`shrink-0 touch-none text-muted ${dragId === task.id ? "cursor-grabbing" : "cursor-grab"}`}
              >
                <GripVertical aria-hidden="true" size={18} />
              </button>
              <div className="min-w-0 flex-1">
                <div className="truncate text-sm font-medium" title={task.title}>
                  {task.title}
                </div>
                <div className="text-xs text-muted">
                  <span data-field="status">{t(task.status)}</span> ·{" "}
                  <span data-field="progress">{Math.round(task.progress)}%</span> ·{" "}
                  <span data-field="speed">{formatSpeed(task.speed)}</span>
                </div>
                {task.error ? (
                  <div data-field="error" className="mt-1 text-xs break-words text-danger">
                    {task.error}
                  </div>
                ) : null}
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
