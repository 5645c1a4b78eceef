import { api } from "../bridge";
import type { DownloadStats, HistoryItem } from "../bridge";
import type { SettingsStore } from "./settings";
import { Store } from "./store";

const noop = () => {};

export interface HistoryState {
  items: HistoryItem[];
  status: string | null;
}

/** The history view's entries and status line; downloading an entry again is the page's. */
export class HistoryStore extends Store<HistoryState> {
  constructor(private readonly settings: SettingsStore) {
    super({ items: [], status: null });
  }

  /** Entering the view: a fresh status line and list. */
  readonly load = () => {
    this.patch({ status: null });
    api.getHistory().then((items) => this.patch({ items }), noop);
  };

  readonly clear = () => {
    this.patch({ items: [] });
    api.clearHistory().catch(noop);
  };

  readonly exportPdf = async () => {
    try {
      const saved = await api.exportHistoryPdf();
      if (saved !== null) this.patch({ status: this.settings.tr("pdfExported") });
    } catch {
      // Not shown.
    }
  };
}

/** Files and bytes saved so far, for the Home page; renewed on return home and on completion. */
export class StatsStore extends Store<DownloadStats | null> {
  constructor() {
    super(null);
  }

  readonly refresh = () => api.getDownloadStats().then(this.set, noop);
}
