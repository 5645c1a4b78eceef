import { memo, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { createPortal } from "react-dom";
import {
  CircleCheck,
  EllipsisVertical,
  FileVideo,
  FolderOpen,
  GripVertical,
  Pause,
  Play,
  RotateCcw,
  Trash2,
  TriangleAlert,
  X,
} from "lucide-react";
import type { DownloadJob, DownloadStatus } from "../bridge";
import type { TextKey, Translate } from "../texts";
import { classifySite, siteNames, youtubeThumbnailUrl } from "../links";
import { Thumbnail } from "../components/Thumbnail";
import { overlayLayer } from "../components/overlayLayer";
import { formatBytes, formatEta, formatSpeed, qualityLabel } from "../components/formatters";
import { isActive, isOpenable, isRunning } from "../state/jobStatus";
import type { TaskActions } from "../state/queue";

export const MENU_WIDTH = 176;
/** The menu just opened, not yet placed by its button. */
const UNPLACED = { top: 0, left: 0 };
export const MENU_HEIGHT = 168;

/**
 * Where the actions menu goes for the button's rectangle: inside the window, below unless it
 * would not fit. `menuHeight` is the menu's own height once drawn (it holds two to five items);
 * until then the tallest menu's.
 */
export function menuPosition(
  button: { top: number; bottom: number; right: number },
  width: number,
  height: number,
  menuHeight = MENU_HEIGHT,
): { top: number; left: number } {
  const left = Math.min(Math.max(8, button.right - MENU_WIDTH), width - MENU_WIDTH - 8);
  const top = button.bottom + menuHeight > height - 8 ? Math.max(8, button.top - menuHeight - 4) : button.bottom + 4;
  return { top, left };
}

/** The line under the title: the uploader, else the name of the site the link is from. */
export function uploaderLine(task: Pick<DownloadJob, "uploader" | "url">): string {
  if (task.uploader) return task.uploader;
  const site = classifySite(task.url ?? "");
  return site ? siteNames[site] : "";
}

export interface TaskCardProps extends TaskActions {
  task: DownloadJob;
  t: Translate;
  dragging: boolean;
  /** A press on the drag handle; takes the task's id, so one handler serves every card. */
  onHandlePointerDown: (id: string, event: ReactPointerEvent) => void;
  onHandleKeyDown?: (id: string, event: KeyboardEvent) => void;
}

export function ProgressBar({ value }: { value: number }) {
  const v = Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(v)}
      className="h-1.5 w-full overflow-hidden rounded-full bg-surface-2"
    >
      <div className="progress-fill h-full origin-left rounded-full bg-accent" style={{ transform: `scaleX(${v / 100})` }} />
    </div>
  );
}

const MUTED: Partial<Record<DownloadStatus, TextKey>> = {
  queued: "queued",
  preparing: "preparing",
  paused: "paused",
  cancelled: "cancelled",
  skipped: "skipped",
};

// Presses and keys on the card's own controls do not open the file.
const keep = {
  onClick: (e: { stopPropagation(): void }) => e.stopPropagation(),
  onKeyDown: (e: { stopPropagation(): void }) => e.stopPropagation(),
};

const smallButton = "grid size-7 place-items-center rounded-md text-muted hover:bg-surface-2 hover:text-text";

/**
 * One download of the queue with its progress and actions. Its handlers are the same for every
 * drawing, so a card draws again only when its own task or drag state changes.
 */
export const TaskCard = memo(function TaskCard(props: TaskCardProps) {
  const { task, t, dragging, onHandlePointerDown, onHandleKeyDown } = props;
  const [menu, setMenu] = useState<{ top: number; left: number } | null>(null);
  const [details, setDetails] = useState(false);
  const actionsButton = useRef<HTMLButtonElement>(null);
  const menuBox = useRef<HTMLDivElement>(null);
  const { status } = task;
  const active = isActive(status);
  const openable = isOpenable(task);
  const path = task.outputPath ?? "";

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const press = (e: PointerEvent) => {
      const target = e.target as Node;
      if (menuBox.current?.contains(target) || actionsButton.current?.contains(target)) return;
      close();
    };
    const key = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    window.addEventListener("pointerdown", press, true);
    // Captured, since the card's own controls keep their keys from bubbling.
    window.addEventListener("keydown", key, true);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", close, true);
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", close, true);
    };
  }, [menu]);

  // Placed by its button and its real height once in the document, before that frame is drawn,
  // so that above its button it ends at the button. Measured only after the menu is set: a read
  // before it would lay out whatever the click left to lay out, inside the click.
  useLayoutEffect(() => {
    const box = menuBox.current;
    const button = actionsButton.current;
    if (!menu || !box || !button) return;
    const place = menuPosition(button.getBoundingClientRect(), window.innerWidth, window.innerHeight, box.offsetHeight);
    if (menu === UNPLACED || place.top !== menu.top || place.left !== menu.left) setMenu(place);
  }, [menu]);

  const toggleMenu = () => setMenu((open) => (open ? null : UNPLACED));

  const item = (key: TextKey, Icon: typeof X, action: () => void, danger = false) => (
    <button
      key={key}
      type="button"
      role="menuitem"
      onClick={() => {
        setMenu(null);
        action();
      }}
      className={`flex w-full items-center gap-2 px-3 py-2 text-left text-sm hover:bg-surface-2 ${danger ? "text-danger" : ""}`}
    >
      <Icon aria-hidden="true" size={15} />
      {t(key)}
    </button>
  );

  const format =
    task.format === "mp3" ? t("mp3") : `${qualityLabel(task.quality)} · ${t("mp4")}`;

  let below;
  if (isRunning(status)) {
    below = (
      <div className="mt-2 flex flex-col gap-1">
        <ProgressBar value={task.progress} />
        <div className="flex justify-between gap-3 text-xs text-muted">
          {status === "merging" ? (
            // A sound-only download is one file: its post-processing joins nothing.
            <span>{t(task.format === "mp3" ? "processing" : "merging")}</span>
          ) : (
            <span data-field="progress">{Math.round(task.progress)}%</span>
          )}
          {status === "downloading" ? (
            <span className="whitespace-pre">
              <span data-field="speed">{formatSpeed(task.speed)}</span>
              {"    ETA "}
              <span data-field="eta">{formatEta(task.eta)}</span>
            </span>
          ) : null}
        </div>
        {task.totalBytes ? (
          <div data-field="bytes" className="text-xs text-muted">
            {formatBytes(task.downloadedBytes)} / {formatBytes(task.totalBytes)}
          </div>
        ) : null}
      </div>
    );
  } else if (status === "completed" && task.error) {
    below = (
      <div className="mt-2 flex min-w-0 items-start gap-1.5 text-xs">
        <TriangleAlert aria-hidden="true" size={14} className="mt-px shrink-0 text-warning" />
        <span className="min-w-0 break-words">
          {t("completedWithWarning")} <span data-field="error" className="text-muted">— {task.error}</span>
        </span>
      </div>
    );
  } else if (status === "completed") {
    below = (
      <div className="mt-2 flex items-center gap-1.5 text-xs">
        <CircleCheck aria-hidden="true" size={14} className="text-success" />
        {t("completed")}
      </div>
    );
  } else if (status === "failed") {
    below = (
      <div className="mt-2 flex min-w-0 items-start gap-1.5 text-xs">
        <TriangleAlert aria-hidden="true" size={14} className="mt-px shrink-0 text-danger" />
        <span className="min-w-0 break-words">
          <span data-field="error">{task.error || t("failed")}</span>{" "}
          <button type="button" {...keep} onClick={(e) => { e.stopPropagation(); props.onRetry(task.id); }} className="underline">
            {t("retry")}
          </button>
        </span>
      </div>
    );
  } else {
    const key = MUTED[status];
    below = <div className="mt-2 text-xs text-muted">{key ? t(key) : status}</div>;
  }

  const open = () => props.onOpenFile(path);

  return (
    <li
      data-reorder-id={task.id}
      data-task={task.id}
      data-status={status}
      data-output={task.outputPath ?? undefined}
      role={openable ? "button" : undefined}
      tabIndex={openable ? 0 : undefined}
      title={openable ? t("openFile") : undefined}
      onClick={openable ? open : undefined}
      onKeyDown={
        openable
          ? (e) => {
              if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
              e.preventDefault();
              open();
            }
          : undefined
      }
      className={`flex min-w-0 items-start gap-3 rounded-xl border border-border bg-surface p-3 ${
        openable ? "cursor-pointer hover:border-accent" : ""
      } ${dragging ? "opacity-60" : ""}`}
    >
      <button
        type="button"
        aria-label={t("dragToReorder")}
        title={t("dragToReorder")}
        onPointerDown={(e) => onHandlePointerDown(task.id, e)}
        onClick={keep.onClick}
        onKeyDown={(e) => {
          e.stopPropagation();
          onHandleKeyDown?.(task.id, e);
        }}
        className={`mt-5 shrink-0 touch-none text-muted ${dragging ? "cursor-grabbing" : "cursor-grab"}`}
      >
        <GripVertical aria-hidden="true" size={18} />
      </button>
      <Thumbnail
        src={task.thumbnail || youtubeThumbnailUrl(task.videoId)}
        className="h-16 w-28 shrink-0 rounded-lg bg-surface-2 object-cover"
      />
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-start gap-2">
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-medium" title={task.title}>
              {task.title}
            </div>
            <div className="truncate text-xs text-muted">{uploaderLine(task)}</div>
            <div className="truncate text-xs text-muted">{format}</div>
          </div>
          <div className="flex shrink-0 items-center gap-0.5" {...keep}>
            {status === "paused" ? (
              <button type="button" aria-label={t("resume")} title={t("resume")} onClick={() => props.onResume(task.id)} className={smallButton}>
                <Play aria-hidden="true" size={15} />
              </button>
            ) : active ? (
              <button type="button" aria-label={t("pause")} title={t("pause")} onClick={() => props.onPause(task.id)} className={smallButton}>
                <Pause aria-hidden="true" size={15} />
              </button>
            ) : null}
            <button type="button" aria-label={t("remove")} title={t("remove")} onClick={() => props.onRemove(task.id)} className={smallButton}>
              <X aria-hidden="true" size={15} />
            </button>
            <button
              ref={actionsButton}
              type="button"
              aria-label="Actions"
              aria-haspopup="menu"
              aria-expanded={menu !== null}
              onClick={toggleMenu}
              className={smallButton}
            >
              <EllipsisVertical aria-hidden="true" size={15} />
            </button>
          </div>
        </div>
        {below}
        {status === "failed" && task.technicalDetails ? (
          <button
            type="button"
            {...keep}
            onClick={(e) => {
              e.stopPropagation();
              setDetails((d) => !d);
            }}
            className="mt-1 text-xs text-muted underline"
          >
            {details ? t("hideDetails") : t("viewDetails")}
          </button>
        ) : null}
        {details && task.technicalDetails ? (
          <pre
            data-field="details"
            {...keep}
            className="mt-1 max-h-32 overflow-auto rounded-md bg-surface-2 p-2 text-[11px] break-all whitespace-pre-wrap"
          >
            {task.technicalDetails}
          </pre>
        ) : null}
      </div>
      {menu
        ? createPortal(
            <div
              ref={menuBox}
              role="menu"
              {...keep}
              style={{ top: menu.top, left: menu.left, visibility: menu === UNPLACED ? "hidden" : undefined }}
              className="fixed z-80 w-44 overflow-hidden rounded-lg border border-border bg-surface py-1 shadow-(--shadow)"
            >
              {task.outputPath ? item("openFile", FileVideo, () => props.onOpenFile(path)) : null}
              {task.outputPath ? item("openFolder", FolderOpen, () => props.onOpenFolder(path)) : null}
              {active ? item("cancelDownload", X, () => props.onCancel(task.id)) : null}
              {status === "paused" ? item("resume", Play, () => props.onResume(task.id)) : null}
              {status === "failed" || status === "cancelled" ? item("retry", RotateCcw, () => props.onRetry(task.id)) : null}
              {item("remove", Trash2, () => props.onRemove(task.id), true)}
            </div>,
            overlayLayer(),
          )
        : null}
    </li>
  );
});
