import type { SetStateAction } from "react";
import { api, errorText } from "../bridge";
import type { ScheduledDownload } from "../bridge";
import { Store } from "./store";

export interface SchedulesState {
  list: ScheduledDownload[];
  /** The schedules view's status line. */
  status: string | null;
  /** Why the stored schedules could not be listed: an empty list would read as "none". */
  error: string | null;
}

/** The scheduled downloads and the schedules view's status line. */
export class SchedulesStore extends Store<SchedulesState> {
  constructor() {
    super({ list: [], status: null, error: null });
  }

  /** A list as the core gave it (or a change to the page's): the listing error goes. */
  readonly listed = (next: SetStateAction<ScheduledDownload[]>) =>
    this.patch((s) => ({ list: typeof next === "function" ? next(s.list) : next, error: null }));

  readonly notListed = (error: unknown) => this.patch({ error: errorText(error, String(error)) });

  readonly setStatus = (status: string | null) => this.patch({ status });

  readonly refresh = () => api.listSchedules().then(this.listed, this.notListed);

  /** Entering the view: a fresh status line and list. */
  readonly load = () => {
    this.setStatus(null);
    void this.refresh();
  };

  readonly cancel = (id: string) => {
    this.patch((s) => ({ list: s.list.map((x) => (x.id === id ? { ...x, status: "cancelled" } : x)) }));
    api.cancelSchedule(id).catch(this.refused);
  };

  readonly remove = (id: string) => {
    this.patch((s) => ({ list: s.list.filter((x) => x.id !== id) }));
    api.removeSchedule(id).catch(this.refused);
  };

  /** A change the core refused: the list shows what is stored again, and the status line says why. */
  private readonly refused = (error: unknown) => {
    const text = errorText(error, "");
    if (text) this.setStatus(text);
    void this.refresh();
  };
}
