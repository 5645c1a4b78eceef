import { useEffect, useRef, type SetStateAction } from "react";
import { api, deepLinkReasonKey } from "../bridge";
import type { DeepLinkResult } from "../bridge";
import { isSupportedLink, mergeLinksIntoBox } from "../links";
import type { TextKey } from "../texts";
import { useStableHandlers } from "./useStable";

const ACK_DELAY_MS = 50;
const noop = () => {};

export interface DeepLinkDeps {
  /** True once the settings are there; results that come earlier wait for it. */
  ready: boolean;
  tr: (key: TextKey) => string;
  setInput: (next: SetStateAction<string>) => void;
  setHomeError: (text: string | null) => void;
  showHome: () => void;
  showToast: (title: string, body: string) => void;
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
  const { tr } = deps;

  const handleDeepLinkResult = (result: DeepLinkResult) => {
    if (handledIds.current.has(result.id)) return;
    if (!readyRef.current) {
      pending.current.push(result);
      return;
    }
    handledIds.current.add(result.id);
    deps.showHome();
    const url = (result.url ?? "").trim();
    if (result.accepted && url !== "" && isSupportedLink(url)) {
      deps.setInput((prev) => mergeLinksIntoBox(prev, [url]));
      deps.setHomeError(null);
      deps.showToast(tr("deepLinkTitle"), tr("deepLinkAdded"));
    } else {
      deps.setHomeError(tr(deepLinkReasonKey(result.reason)));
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
    clipboardUrls: (urls: string[]) => deps.setInput((prev) => mergeLinksIntoBox(prev, urls)),
    stopAcks() {
      if (ackTimer.current !== null) clearTimeout(ackTimer.current);
      ackTimer.current = null;
    },
  });

  // Results that came before the settings are shown once the settings are there.
  useEffect(() => {
    if (!deps.ready) return;
    readyRef.current = true;
    pending.current.splice(0).forEach(handleDeepLinkResult);
  });

  return handlers;
}
