import { memo, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import type { DownloadJob } from "../bridge";
import type { Translate } from "../texts";
import { NearView } from "../components/nearView";
import { useReorder } from "../components/useReorder";
import { isRunning } from "../state/jobStatus";
import {
  useQueueIds,
  useQueueSummary,
  useQueuedTask,
  type DownloadActions,
  type QueueStore,
  type TaskActions,
} from "../state/queue";
import { EmptyDownloads } from "./HomePage";
import { TaskCard } from "./TaskCard";

export interface DownloadsPageProps extends DownloadActions {
  /** The task list, read card by card so that one task's change draws one card. */
  queue: QueueStore;
  t: Translate;
}

export interface DownloadsViewProps {
  queue: QueueStore;
  missingComponent: boolean;
  analyzing: boolean;
  onOpenDiagnostics: () => void;
  actions: DownloadActions;
  t: Translate;
}

const summaryButton = "rounded-lg border border-border px-3 py-1.5 text-xs hover:bg-surface-2";

interface SlotProps extends TaskActions {
  queue: QueueStore;
  id: string;
  t: Translate;
  dragging: boolean;
  onHandlePointerDown: (id: string, event: ReactPointerEvent) => void;
  onHandleKeyDown: (id: string, event: KeyboardEvent) => void;
}

/** One card, following its own task in the queue. */
const TaskSlot = memo(function TaskSlot({ queue, id, ...rest }: SlotProps) {
  const task = useQueuedTask(queue, id);
  return task ? <TaskCard task={task} {...rest} /> : null;
});

/** The counts and the actions on many jobs; drawn again only when a count changes. */
const SummaryBar = memo(function SummaryBar(props: { queue: QueueStore; t: Translate } & DownloadActions) {
  const { queue, t } = props;
  const { completed, failed, active } = useQueueSummary(queue);
  return (
    <div className="flex flex-wrap items-center gap-2">
      <span data-summary="" className="min-w-0 grow basis-40 text-sm text-muted">
        {t("summaryCompleted", { completed })}
        {failed > 0 ? ` · ${t("summaryFailed", { failed })}` : ""}
      </span>
      {failed > 0 ? (
        <button type="button" onClick={props.onRetryFailed} className={summaryButton}>
          {t("retryFailed")}
        </button>
      ) : null}
      {active ? (
        <button type="button" onClick={props.onCancelAll} className={summaryButton}>
          {t("cancelAll")}
        </button>
      ) : null}
      <button type="button" onClick={props.onClearCompleted} className={summaryButton}>
        {t("clearCompleted")}
      </button>
    </div>
  );
});

/**
 * Cards per block, and blocks per outer block: the browser lays out and paints a block out of
 * view as one box, so one card's change costs its own block and one box for each other block.
 */
const CHUNK = 40;
const OUTER = 25;
/**
 * Blocks drawn from the start, wherever the pane is scrolled; the others are drawn once they
 * come near the view, and stay drawn. A queue this short draws every card at once.
 */
export const FIRST_DRAWN = CHUNK * 2;

/** The space under each card (the stylesheet's `.task-chunk > li` margin). */
const GAP = 8;
/** A card with one line under its title, as most of a long queue's are. */
const PLAIN_CARD = 102;

/**
 * A card's height with the space under it, as drawn for its status: what a block not yet
 * drawn takes up, so that the pane scrolls over the whole queue. A wrapped error line is not
 * foreseen; the block takes its real height when drawn.
 */
export function cardSpace(task: DownloadJob | undefined): number {
  let height = PLAIN_CARD;
  if (task && isRunning(task.status)) height += task.totalBytes ? 30 : 10;
  else if (task?.status === "failed" && task.technicalDetails) height += 24;
  return height + GAP;
}

const blockSpace = (queue: QueueStore, ids: readonly string[]) => {
  let height = 0;
  for (const id of ids) height += cardSpace(queue.getTask(id));
  return height;
};

interface ChunkProps extends Omit<SlotProps, "id" | "dragging"> {
  ids: readonly string[];
  /** The block's place in the queue: the index of its first card. */
  first: number;
  dragId: string | null;
  /** The card holding the focus: its block stays drawn wherever it moves. */
  focusId: string | null;
  near: NearView;
}

const sameIds = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, i) => id === b[i]);
const own = (ids: readonly string[], id: string | null) => (id !== null && ids.includes(id) ? id : null);

/** The props but the ids and the drag and focus are the same, and those concern neither or both alike. */
function sameChunk(a: ChunkProps, b: ChunkProps): boolean {
  const { ids: ai, dragId: ad, focusId: af, ...ra } = a;
  const { ids: bi, dragId: bd, focusId: bf, ...rb } = b;
  return (
    sameIds(ai, bi) &&
    own(ai, ad) === own(bi, bd) &&
    own(ai, af) === own(bi, bf) &&
    (Object.keys(ra) as Array<keyof typeof ra>).every((k) => ra[k] === rb[k])
  );
}

// Out of view, a block not drawn for a while keeps the size it had; one never drawn, its
// cards' foreseen size.
const blockStyle = (space: number) => ({ containIntrinsicSize: `auto ${space}px` });

function split(ids: readonly string[], size: number): string[][] {
  const parts: string[][] = [];
  for (let i = 0; i < ids.length; i += size) parts.push(ids.slice(i, i + size));
  return parts;
}

/**
 * A block of cards; drawn again only when its own ids or the dragged or focused card among
 * them change. Until it comes near the view it is an empty box of its cards' height.
 */
const TaskChunk = memo(function TaskChunk({ ids, first, dragId, focusId, near, ...rest }: ChunkProps) {
  const [seen, setSeen] = useState(first < FIRST_DRAWN);
  const box = useRef<HTMLDivElement>(null);
  const drawn = seen || own(ids, dragId) !== null || own(ids, focusId) !== null;
  // Drawn once, drawn for good: a card moved here by the keys keeps its block when the focus
  // leaves it with the element that the move took out.
  if (drawn && !seen) setSeen(true);
  useEffect(() => {
    const element = box.current;
    if (drawn || !element) return;
    return near.watch(element, () => setSeen(true));
  }, [drawn, near]);
  if (!drawn) {
    return (
      <div ref={box} role="presentation" data-placeholder="" style={{ height: blockSpace(rest.queue, ids) }} />
    );
  }
  return (
    <div role="presentation" className="task-chunk" style={blockStyle(blockSpace(rest.queue, ids))}>
      {ids.map((id) => (
        <TaskSlot key={id} id={id} dragging={dragId === id} {...rest} />
      ))}
    </div>
  );
}, sameChunk);

/**
 * A block of blocks, for queues of thousands: a card's change compares the blocks of its own
 * outer block only. It draws no box: a block not drawn yet is laid out where it will be, so
 * that it knows when it comes near the view.
 */
const TaskOuterChunk = memo(function TaskOuterChunk({ ids, first, ...rest }: ChunkProps) {
  return (
    <div role="presentation" className="contents">
      {split(ids, CHUNK).map((chunk, i) => (
        <TaskChunk key={i} ids={chunk} first={first + i * CHUNK} {...rest} />
      ))}
    </div>
  );
}, sameChunk);

/** The card of the focused element under `target`, if any. */
const cardOf = (target: EventTarget | null) =>
  target instanceof Element ? (target.closest("[data-task]")?.getAttribute("data-task") ?? null) : null;

/** The cards in queue order; drawn again only when the order or the members change. */
const TaskList = memo(function TaskList({ queue, t, ...actions }: DownloadsPageProps) {
  const ids = useQueueIds(queue);
  const { dragId, startDrag, handleKeyDown } = useReorder(ids, actions.onReorder);
  const [near] = useState(() => new NearView());
  useEffect(() => () => near.stop(), [near]);
  const [focusId, setFocusId] = useState<string | null>(null);
  return (
    <ul
      className="m-0 list-none p-0"
      onFocus={(e) => setFocusId(cardOf(e.target))}
      onBlur={(e) => setFocusId(cardOf(e.relatedTarget))}
    >
      {split(ids, CHUNK * OUTER).map((block, i) => (
        <TaskOuterChunk
          key={i}
          ids={block}
          first={i * CHUNK * OUTER}
          queue={queue}
          t={t}
          dragId={dragId}
          focusId={focusId}
          near={near}
          onHandlePointerDown={startDrag}
          onHandleKeyDown={handleKeyDown}
          {...actions}
        />
      ))}
    </ul>
  );
});

/** The summary bar and the cards, in queue order. */
export const DownloadsPage = memo(function DownloadsPage(props: DownloadsPageProps) {
  return (
    <div className="mx-auto flex w-full max-w-4xl min-w-0 flex-col gap-3">
      <SummaryBar {...props} />
      <TaskList {...props} />
    </div>
  );
});

/** The Downloads view: header, missing-tool banner, then the queue or its empty state. */
export const DownloadsView = memo(function DownloadsView(props: DownloadsViewProps) {
  const { queue, missingComponent, analyzing, onOpenDiagnostics, actions, t } = props;
  const empty = useQueueIds(queue).length === 0;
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
      {empty ? <EmptyDownloads analyzing={analyzing} t={t} /> : <DownloadsPage queue={queue} t={t} {...actions} />}
    </div>
  );
});
