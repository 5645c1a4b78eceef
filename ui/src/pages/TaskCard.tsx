import {
  memo,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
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
/** One row of the menu, and the menu's padding and border around its rows. */
const MENU_ITEM_HEIGHT = 36;
const MENU_FRAME_HEIGHT = 10;
export const MENU_HEIGHT = 168;

/** The height of a menu of `items` rows of one line each. */
export function menuHeightOf(items: number): number {
  return MENU_FRAME_HEIGHT + items * MENU_ITEM_HEIGHT;
}

/**
 * Where the actions menu goes for the button's rectangle: inside the window, below unless it
 * would not fit. `menuHeight` is the menu's height (it holds two to five items); by default the
 * tallest menu's.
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

export type MenuPlace = { left: number; top?: number; bottom?: number; maxHeight: number; overflowY?: "auto" };

/** The menu's place as its style in the overlay layer's cell: from the cell's top or bottom. */
function menuStyle({ left, top, bottom, maxHeight, overflowY }: MenuPlace): CSSProperties {
  return top !== undefined
    ? { alignSelf: "start", marginTop: top, marginLeft: left, maxHeight, overflowY }
    : { alignSelf: "end", marginBottom: bottom, marginLeft: left, maxHeight, overflowY };
}

/**
 * The menu's place as drawn, from its button alone: no part of the page, the menu included,
 * is measured. Above its button the menu hangs from its bottom edge, so that it ends at the
 * button whatever its rows come to; either way it never reaches past the window, and scrolls
 * if its rows need more room than the window has.
 */
export function menuPlace(
  button: { top: number; bottom: number; right: number },
  width: number,
  height: number,
  items: number,
): MenuPlace {
  const tall = menuHeightOf(items);
  const { top, left } = menuPosition(button, width, height, tall);
  const place: MenuPlace =
    top < button.top && top > 8 ? { left, bottom: height - button.top + 4, maxHeight: button.top - 4 - 8 } : { left, top, maxHeight: height - 8 - top };
  // A box that may scroll is a scroller, a layer of its own to the engine: only when it must.
  if (tall > place.maxHeight) place.overflowY = "auto";
  return place;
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

type MenuItem = { key: TextKey; Icon: typeof X; action: () => void; danger?: boolean };

/** The items of a task's menu, for its status. */
function menuItems(task: DownloadJob, actions: TaskActions): MenuItem[] {
  const { status } = task;
  const path = task.outputPath ?? "";
  const items: MenuItem[] = [];
  if (task.outputPath) {
    items.push({ key: "openFile", Icon: FileVideo, action: () => actions.onOpenFile(path) });
    items.push({ key: "openFolder", Icon: FolderOpen, action: () => actions.onOpenFolder(path) });
  }
  if (isActive(status)) items.push({ key: "cancelDownload", Icon: X, action: () => actions.onCancel(task.id) });
  if (status === "paused") items.push({ key: "resume", Icon: Play, action: () => actions.onResume(task.id) });
  if (status === "failed" || status === "cancelled") items.push({ key: "retry", Icon: RotateCcw, action: () => actions.onRetry(task.id) });
  items.push({ key: "remove", Icon: Trash2, action: () => actions.onRemove(task.id), danger: true });
  return items;
}

/** Open, not yet placed: drawn as open on its button, the menu itself not yet in the layer. */
const OPENING = "opening";

/**
 * A card's actions button and its menu. The menu's state is its own: opening or closing it
 * draws this button and the menu, nothing else of the card, and adds nothing to the page but
 * the menu in the overlay layer.
 */
const CardMenu = memo(function CardMenu(props: TaskActions & { task: DownloadJob; t: Translate }) {
  const { task, t } = props;
  const [menu, setMenu] = useState<MenuPlace | typeof OPENING | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const items = menuItems(task, props);
  const open = menu !== null;

  useEffect(() => {
    if (!open) return;
    const close = () => setMenu(null);
    const press = (e: PointerEvent) => {
      const target = e.target as Node;
      if (box.current?.contains(target) || button.current?.contains(target)) return;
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
  }, [open]);

  // Placed by its button before the frame is drawn. The button is read after the press's change
  // is in the document but before the menu is: that change (the button's state) lays nothing
  // out, so the read costs no layout, and the frame lays the menu out once, where it goes.
  useLayoutEffect(() => {
    if (menu !== OPENING || !button.current) return;
    setMenu(menuPlace(button.current.getBoundingClientRect(), window.innerWidth, window.innerHeight, items.length));
  }, [menu, items.length]);

  return (
    <>
      <button
        ref={button}
        type="button"
        aria-label="Actions"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setMenu((m) => (m ? null : OPENING))}
        className={smallButton}
      >
        <EllipsisVertical aria-hidden="true" size={15} />
      </button>
      {menu !== null && menu !== OPENING
        ? createPortal(
            // Not clipped, as a clip is a layer of its own to the engine: its padding keeps its
            // rows inside its rounded corners.
            <div
              ref={box}
              role="menu"
              {...keep}
              style={menuStyle(menu)}
              className="order-3 w-44 justify-self-start rounded-lg border border-border bg-surface py-1 shadow-(--shadow)"
            >
              {items.map(({ key, Icon, action, danger }) => (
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
              ))}
            </div>,
            overlayLayer(),
          )
        : null}
    </>
  );
});

/**
 * One download of the queue with its progress and actions. Its handlers are the same for every
 * drawing, so a card draws again only when its own task or drag state changes.
 */
export const TaskCard = memo(function TaskCard(props: TaskCardProps) {
  const { task, t, dragging, onHandlePointerDown, onHandleKeyDown } = props;
  const [details, setDetails] = useState(false);
  const { status } = task;
  const active = isActive(status);
  const openable = isOpenable(task);
  const path = task.outputPath ?? "";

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
            <CardMenu
              task={task}
              t={t}
              onCancel={props.onCancel}
              onRetry={props.onRetry}
              onRemove={props.onRemove}
              onOpenFile={props.onOpenFile}
              onOpenFolder={props.onOpenFolder}
              onPause={props.onPause}
              onResume={props.onResume}
            />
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
    </li>
  );
});
