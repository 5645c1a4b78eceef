import { useCallback, useSyncExternalStore, type SetStateAction } from "react";
import { api } from "../bridge";
import type { DownloadJob } from "../bridge";
import { isActive, isFinished } from "./jobStatus";
import { reorderTasks, requeueFailed } from "./tasks";

/** What a task's card can do with it. */
export interface TaskActions {
  onCancel: (id: string) => void;
  onRetry: (id: string) => void;
  onRemove: (id: string) => void;
  onOpenFile: (path: string) => void;
  onOpenFolder: (path: string) => void;
  onPause: (id: string) => void;
  onResume: (id: string) => void;
}

/** What the downloads view can do with the queue: its cards' actions and the whole list's. */
export interface DownloadActions extends TaskActions {
  onRetryFailed: () => void;
  onCancelAll: () => void;
  onClearCompleted: () => void;
  onReorder: (ids: string[]) => void;
}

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

  /** Jobs the core has just made, at the end of the list. */
  readonly addTasks = (jobs: DownloadJob[]) => this.setTasks((prev) => [...prev, ...jobs]);

  /** The list as the core holds it now; a failed read keeps the page's. */
  readonly refresh = () => api.getQueue().then(this.setTasks, noop);

  /** The downloads view's actions, the same for the store's life. */
  readonly actions: DownloadActions = downloadActions(this);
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

const withTask = (tasks: DownloadJob[], id: string, change: (t: DownloadJob) => DownloadJob) =>
  tasks.map((task) => (task.id === id ? change(task) : task));

export const retryTask = (tasks: DownloadJob[], id: string) =>
  withTask(tasks, id, (t) => ({ ...t, status: "queued", error: null, progress: 0 }));
export const resumeTask = (tasks: DownloadJob[], id: string) =>
  withTask(tasks, id, (t) => ({ ...t, status: "queued", error: null }));
export const pauseTask = (tasks: DownloadJob[], id: string) =>
  withTask(tasks, id, (t) => (isActive(t.status) ? { ...t, status: "paused" } : t));
export const removeTask = (tasks: DownloadJob[], id: string) => tasks.filter((t) => t.id !== id);
export const dropFinished = (tasks: DownloadJob[]) =>
  tasks.filter((t) => t.status !== "completed" && t.status !== "skipped");

/** The created jobs in place of any listed job with the same id, at the end. */
export function mergeCreated(tasks: DownloadJob[], created: DownloadJob[]): DownloadJob[] {
  const ids = new Set(created.map((t) => t.id));
  return [...tasks.filter((t) => !ids.has(t.id)), ...created];
}

/**
 * The queue's actions: each sends its command without waiting and changes the store's list
 * at once; the core's next event or list corrects it. Failures are not shown.
 */
export function downloadActions(store: QueueStore): DownloadActions {
  const send = (call: Promise<unknown>) => void call.catch(noop);
  const { setTasks } = store;
  return {
    onCancel: (id) => send(api.cancelDownload(id)),
    onRetry: (id) => {
      send(api.retryDownload(id));
      setTasks((prev) => retryTask(prev, id));
    },
    onRemove: (id) => {
      send(api.removeDownload(id));
      setTasks((prev) => removeTask(prev, id));
    },
    onRetryFailed: () => {
      send(api.retryFailed());
      setTasks(requeueFailed);
    },
    onCancelAll: () => send(api.cancelAll()),
    onClearCompleted: () => {
      send(api.clearCompleted());
      setTasks(dropFinished);
    },
    onOpenFile: (path) => send(api.openFile(path)),
    onOpenFolder: (path) => send(api.openFolder(path)),
    onPause: (id) => {
      send(api.pauseDownload(id));
      setTasks((prev) => pauseTask(prev, id));
    },
    onResume: (id) => {
      send(api.resumeDownload(id));
      setTasks((prev) => resumeTask(prev, id));
    },
    onReorder: (ids) => {
      setTasks((prev) => reorderTasks(prev, ids));
      send(api.reorderQueue(ids));
    },
  };
}
