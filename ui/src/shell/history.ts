import { useState } from "react";
import { api } from "../bridge";
import type { DownloadStats, HistoryItem } from "../bridge";
import type { TextKey } from "../texts";
import { useStableHandlers } from "./useStable";

const noop = () => {};

/** The history view's entries and status line; downloading an entry again is the shell's. */
export function useHistory(tr: (key: TextKey) => string) {
  const [historyItems, setHistoryItems] = useState<HistoryItem[]>([]);
  const [historyStatus, setHistoryStatus] = useState<string | null>(null);

  const handlers = useStableHandlers({
    /** Entering the view: a fresh status line and list. */
    load() {
      setHistoryStatus(null);
      api.getHistory().then(setHistoryItems, noop);
    },
    clear() {
      setHistoryItems([]);
      api.clearHistory().catch(noop);
    },
    async exportPdf() {
      try {
        const saved = await api.exportHistoryPdf();
        if (saved !== null) setHistoryStatus(tr("pdfExported"));
      } catch {
        // Not shown.
      }
    },
  });

  return { historyItems, historyStatus, ...handlers };
}

/** Files and bytes saved so far, for the Home page; renewed on return home and on completion. */
export function useStats() {
  const [stats, setStats] = useState<DownloadStats | null>(null);
  const handlers = useStableHandlers({
    setStats,
    refresh: () => api.getDownloadStats().then(setStats, noop),
  });
  return { stats, ...handlers };
}
