import { useEffect } from "react";
import {
  api,
  onAppNotice,
  onAppUpdateProgress,
  onClipboardUrls,
  onDeepLinkResult,
  onDownloadProgress,
  onDownloadsQueued,
  onDownloadStatus,
  onScheduleUpdated,
  onWatchNew,
} from "../bridge";
import type {
  DeepLinkResult,
  DownloadProgressPayload,
  DownloadStatusPayload,
  Unlisten,
  WatchNewPayload,
} from "../bridge";

const noop = () => {};

/** What each of the core's events does; the concerns that own them hand these in. */
export interface CoreEventHandlers {
  progress(p: DownloadProgressPayload): void;
  status(p: DownloadStatusPayload): void;
  watchNew(payload: WatchNewPayload): void;
  clipboardUrls(urls: string[]): void;
  scheduleUpdated(): void;
  notice(title: string, body: string): void;
  downloadsQueued(): void;
  appUpdateProgress(downloaded: number, total: number | null | undefined): void;
  deepLink(result: DeepLinkResult): void;
  /** The teardown's own step beside the subscriptions. */
  stop(): void;
}

/**
 * Listens to the core's events for the shell's life, in a fixed order, then peeks at the deep
 * links that came before. Each subscription starts on its own, so one that fails does not keep
 * the others from listening; the peek waits only for the deep-link subscription. `on` must not
 * change (stable handlers).
 */
export function useCoreEvents(on: CoreEventHandlers) {
  useEffect(() => {
    let live = true;
    const unlistens: Unlisten[] = [];
    const keep = (subscription: Promise<Unlisten>) =>
      subscription.then(
        (unlisten) => {
          if (live) unlistens.push(unlisten);
          else unlisten();
        },
        noop,
      );

    keep(onDownloadProgress(on.progress));
    keep(onDownloadStatus(on.status));
    keep(onWatchNew(on.watchNew));
    keep(onClipboardUrls(on.clipboardUrls));
    keep(onScheduleUpdated(on.scheduleUpdated));
    keep(onAppNotice(on.notice));
    keep(onDownloadsQueued(on.downloadsQueued));
    keep(onAppUpdateProgress(on.appUpdateProgress));
    keep(onDeepLinkResult(on.deepLink)).then(() => {
      if (!live) return;
      api
        .peekDeepLinkResults()
        .catch((): DeepLinkResult[] => [])
        .then((results) => {
          if (live) results.forEach(on.deepLink);
        });
    });

    return () => {
      live = false;
      unlistens.splice(0).forEach((unlisten) => unlisten());
      on.stop();
    };
  }, [on]);
}
