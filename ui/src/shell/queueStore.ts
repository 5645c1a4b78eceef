import { useCallback, useMemo, useSyncExternalStore, type SetStateAction } from "react";
import { api } from "../bridge";
import type { DownloadJob } from "../bridge";
import { downloadActions } from "../pages/actions";
import type { DownloadActions } from "../pages/DownloadsPage";
import { isActive, isFinished } from "../pages/TaskCard";
import { reorderTasks } from "./tasks";

export interface QueueSummary {
  completed: number;
  failed: number;
  active: boolean;
}

const noop = () => {};

/** The summary line's counts: finished tasks count as completed. */
export function summarise(tasks: readonly DownloadJob[]): QueueSummary {
  let completed = 0;
  let failed = 0;
  let active = false;
  for (const task of tasks) {
    if (isFinished(task.status)) completed += 1;
    else if (task.status === "failed") failed += 1;
    if (isActive(task.status)) active = true;
  }
  return { completed, failed, active };
}

const sameIds = (a: readonly string[], b: readonly DownloadJob[]) =>
  a.length === b.length && b.every((task, i) => task.id === a[i]);

/**
 * The download queue as the page knows it, outside React's state: a progress event for one
 * task wakes only that task's card, and the list and its summary only when their own values
 * change. Every change is applied to the list current at that moment.
 */
export class QueueStore {
  private tasks: DownloadJob[] = [];
  private ids: string[] = [];
  private byId = new Map<string, DownloadJob>();
  private summary: QueueSummary = { completed: 0, failed: 0, active: false };
  private listListeners = new Set<() => void>();
  private taskListeners = new Map<string, Set<() => void>>();

  readonly getTasks = () => this.tasks;
  readonly getIds = () => this.ids;
  readonly getTask = (id: string) => this.byId.get(id);
  readonly getSummary = () => this.summary;

  readonly subscribe = (listener: () => void) => {
    this.listListeners.add(listener);
    return () => this.listListeners.delete(listener);
  };

  readonly subscribeTask = (id: string, listener: () => void) => {
    let set = this.taskListeners.get(id);
    if (!set) this.taskListeners.set(id, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0 && this.taskListeners.get(id) === set) this.taskListeners.delete(id);
    };
  };

  readonly setTasks = (next: SetStateAction<DownloadJob[]>) => {
    const before = this.tasks;
    const value = typeof next === "function" ? next(before) : next;
    if (value === before) return;
    this.tasks = value;
    const changed: string[] = [];
    let listChanged = false;
    if (sameIds(this.ids, value)) {
      value.forEach((task, i) => {
        if (task !== before[i]) {
          this.byId.set(task.id, task);
          changed.push(task.id);
        }
      });
    } else {
      listChanged = true;
      const old = this.byId;
      this.ids = value.map((task) => task.id);
      this.byId = new Map(value.map((task) => [task.id, task]));
      for (const [id, task] of this.byId) if (old.get(id) !== task) changed.push(id);
    }
    const summary = summarise(value);
    const s = this.summary;
    if (summary.completed !== s.completed || summary.failed !== s.failed || summary.active !== s.active) {
      this.summary = summary;
      listChanged = true;
    }
    for (const id of changed) this.taskListeners.get(id)?.forEach((listener) => listener());
    if (listChanged) this.listListeners.forEach((listener) => listener());
  };
}

/** The ids in queue order; a new list only when the order or the members change. */
export function useQueueIds(store: QueueStore): string[] {
  return useSyncExternalStore(store.subscribe, store.getIds);
}

export function useQueueSummary(store: QueueStore): QueueSummary {
  return useSyncExternalStore(store.subscribe, store.getSummary);
}

export function useQueuedTask(store: QueueStore, id: string): DownloadJob | undefined {
  const subscribe = useCallback((listener: () => void) => store.subscribeTask(id, listener), [store, id]);
  const get = useCallback(() => store.getTask(id), [store, id]);
  return useSyncExternalStore(subscribe, get);
}

/** The queue: its store, its actions (stable for the page's life) and its refresh. */
export function useQueue() {
  const store = useMemo(() => new QueueStore(), []);
  return useMemo(() => {
    const reorder = (ids: string[]) => {
      store.setTasks((prev) => reorderTasks(prev, ids));
      api.reorderQueue(ids).catch(noop);
    };
    const actions: DownloadActions = downloadActions(store.setTasks, reorder);
    const refresh = () => api.getQueue().then(store.setTasks, noop);
    return { store, setTasks: store.setTasks, actions, refresh };
  }, [store]);
}
