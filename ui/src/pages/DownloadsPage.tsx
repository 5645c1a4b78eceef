import { memo, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import type { Translate } from "../texts";
import { useReorder } from "../components/useReorder";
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
 * view as one box, so one card's change costs the boxes of its own outer block and the outer
 * blocks, whatever the length of the queue.
 */
const CHUNK = 40;
const OUTER = 25;
/** A card's usual height with the gap under it, for the size of a block never yet drawn. */
const CARD_HEIGHT = 118;

interface ChunkProps extends Omit<SlotProps, "id" | "dragging"> {
  ids: readonly string[];
  dragId: string | null;
}

const sameIds = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, i) => id === b[i]);

/** The props but the ids and the drag are the same, and the drag concerns neither or both alike. */
function sameChunk(a: ChunkProps, b: ChunkProps): boolean {
  const { ids: ai, dragId: ad, ...ra } = a;
  const { ids: bi, dragId: bd, ...rb } = b;
  const ownDrag = (ids: readonly string[], d: string | null) => (d !== null && ids.includes(d) ? d : null);
  return (
    sameIds(ai, bi) &&
    ownDrag(ai, ad) === ownDrag(bi, bd) &&
    (Object.keys(ra) as Array<keyof typeof ra>).every((k) => ra[k] === rb[k])
  );
}

const blockStyle = (cards: number) => ({ containIntrinsicSize: `auto ${cards * CARD_HEIGHT}px` });

function split(ids: readonly string[], size: number): string[][] {
  const parts: string[][] = [];
  for (let i = 0; i < ids.length; i += size) parts.push(ids.slice(i, i + size));
  return parts;
}

/** A block of cards; drawn again only when its own ids or the dragged card among them change. */
const TaskChunk = memo(function TaskChunk({ ids, dragId, ...rest }: ChunkProps) {
  return (
    <div role="presentation" className="task-chunk space-y-2" style={blockStyle(ids.length)}>
      {ids.map((id) => (
        <TaskSlot key={id} id={id} dragging={dragId === id} {...rest} />
      ))}
    </div>
  );
}, sameChunk);

/** A block of blocks, for queues of thousands. */
const TaskOuterChunk = memo(function TaskOuterChunk({ ids, ...rest }: ChunkProps) {
  return (
    <div role="presentation" className="task-chunk space-y-2" style={blockStyle(ids.length)}>
      {split(ids, CHUNK).map((chunk, i) => (
        <TaskChunk key={i} ids={chunk} {...rest} />
      ))}
    </div>
  );
}, sameChunk);

/** The cards in queue order; drawn again only when the order or the members change. */
const TaskList = memo(function TaskList({ queue, t, ...actions }: DownloadsPageProps) {
  const ids = useQueueIds(queue);
  const { dragId, startDrag, handleKeyDown } = useReorder(ids, actions.onReorder);
  return (
    <ul className="m-0 list-none space-y-2 p-0">
      {split(ids, CHUNK * OUTER).map((block, i) => (
        <TaskOuterChunk
          key={i}
          ids={block}
          queue={queue}
          t={t}
          dragId={dragId}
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
