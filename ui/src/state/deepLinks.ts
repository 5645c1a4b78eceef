import { useEffect, useRef } from "react";
import { api, deepLinkReasonKey } from "../bridge";
import type { DeepLinkResult } from "../bridge";
import { isSupportedLink, mergeLinksIntoBox } from "../links";
import type { AnalysisStore } from "./analysis";
import type { NoticesStore } from "./notices";
import type { SettingsStore } from "./settings";
import { useStableHandlers } from "./useStable";
import type { ViewStore } from "./view";

const ACK_DELAY_MS = 50;
const noop = () => {};

export interface DeepLinkDeps {
  /** Results that come before the settings wait for them. */
  settings: SettingsStore;
  analysis: AnalysisStore;
  view: ViewStore;
  notices: NoticesStore;
}

/**
 * Links that reach the paste box from outside the page: the browser's deep links (shown once,
 * acknowledged in bursts) and the links the clipboard watcher offers.
 */
export function useDeepLinks(deps: DeepLinkDeps) {
  const handledIds = useRef(new Set<number>());
  const pending = useRef<DeepLinkResult[]>([]);
  const readyRef = useRef(false);
  const ackIds = useRef(new Set<number>());
  const ackTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const { settings, analysis, view, notices } = deps;
  const { tr } = settings;

  const handleDeepLinkResult = (result: DeepLinkResult) => {
    if (handledIds.current.has(result.id)) return;
    if (!readyRef.current) {
      pending.current.push(result);
      return;
    }
    handledIds.current.add(result.id);
    view.set("home");
    analysis.focusBox();
    const url = (result.url ?? "").trim();
    if (result.accepted && url !== "" && isSupportedLink(url)) {
      analysis.setInput((prev) => mergeLinksIntoBox(prev, [url]));
      analysis.setHomeError(null);
      notices.showToast(tr("deepLinkTitle"), tr("deepLinkAdded"));
    } else {
      analysis.setHomeError(tr(deepLinkReasonKey(result.reason)));
    }
  };

  const scheduleAck = (id: number) => {
    ackIds.current.add(id);
    if (ackTimer.current !== null) clearTimeout(ackTimer.current);
    ackTimer.current = setTimeout(() => {
      ackTimer.current = null;
      const ids = [...ackIds.current];
      ackIds.current.clear();
      if (ids.length > 0) api.ackDeepLinkResults(ids).catch(noop);
    }, ACK_DELAY_MS);
  };

  const handlers = useStableHandlers({
    /** A result by event or by the peek: shown (or held), and acknowledged. */
    deepLink(result: DeepLinkResult) {
      handleDeepLinkResult(result);
      scheduleAck(result.id);
    },
    clipboardUrls: (urls: string[]) => analysis.setInput((prev) => mergeLinksIntoBox(prev, urls)),
    stopAcks() {
      if (ackTimer.current !== null) clearTimeout(ackTimer.current);
      ackTimer.current = null;
    },
  });

  // Results that came before the settings are shown once the settings are there.
  useEffect(() => {
    if (settings.current() === null) return;
    readyRef.current = true;
    pending.current.splice(0).forEach(handleDeepLinkResult);
  });

  return handlers;
}
