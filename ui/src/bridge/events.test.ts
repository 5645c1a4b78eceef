import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as events from "./events";
import { deepLinkReasonKey } from "./deepLink";
import { installFakeBridge } from "../test/fakeBridge";

const job = { taskId: "t", status: "downloading", progress: 5 };
const watchNew = { playlist: { id: "PL1" }, videos: [], autoQueued: false };
const deepLink = { id: 1, accepted: true, url: "https://youtu.be/x", reason: null };
const toolJob = { id: "j", tool: "trim", status: "running", progress: 10 };

// Each row: the subscription, its event, a payload, and what the callback receives.
const table: Array<[keyof typeof events, string, unknown, unknown[]]> = [
  ["onDownloadProgress", "download://progress", job, [job]],
  ["onDownloadStatus", "download://status", job, [job]],
  ["onClipboardUrls", "clipboard://urls", ["https://youtu.be/a"], [["https://youtu.be/a"]]],
  ["onAppNotice", "app://notice", { title: "Download completed", body: "2 files" }, ["Download completed", "2 files"]],
  ["onWatchNew", "watch://new", watchNew, [watchNew]],
  ["onScheduleUpdated", "schedule://updated", { ignored: true }, []],
  ["onToolJob", "tools://job", toolJob, [toolJob]],
  ["onAppUpdateProgress", "app-update://progress", { downloaded: 512, total: null }, [512, null]],
  ["onDownloadsQueued", "downloads://queued", 3, []],
  ["onDeepLinkResult", "deeplink://result", deepLink, [deepLink]],
];

let bridge: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("event subscriptions", () => {
  it("covers the ten events", () => {
    expect(table.map(([name]) => name).sort()).toEqual(
      Object.keys(events).filter((name) => name.startsWith("on")).sort(),
    );
  });

  it.each(table)("%s hands each %s payload to its callback until unsubscribed", async (name, event, payload, args) => {
    const cb = vi.fn();
    const subscribe = events[name] as (cb: (...a: unknown[]) => void) => Promise<() => void>;
    const unlisten = await subscribe(cb);
    bridge.emit("some://other", payload);
    bridge.emit(event, payload);
    expect(cb).toHaveBeenCalledTimes(1);
    expect(cb.mock.calls[0]).toStrictEqual(args);

    unlisten();
    bridge.emit(event, payload);
    expect(cb).toHaveBeenCalledTimes(1);
    expect(bridge.listeners(event)).toBe(0);
  });

  it("passes a failure to start listening on to the caller", async () => {
    bridge.ipc.listen = () => Promise.reject("listen refused");
    await expect(events.onDownloadStatus(() => {})).rejects.toBe("listen refused");
  });
});

describe("deepLinkReasonKey", () => {
  it.each<[string | null | undefined, string]>([
    ["too_long", "deepLinkTooLong"],
    ["missing_url", "deepLinkMissing"],
    ["not_http", "deepLinkNotHttp"],
    ["blocked", "deepLinkBlocked"],
    ["unsupported", "deepLinkUnsupported"],
    ["malformed", "deepLinkMalformed"],
    [null, "deepLinkMalformed"],
    [undefined, "deepLinkMalformed"],
    ["TOO_LONG", "deepLinkMalformed"],
    ["constructor", "deepLinkMalformed"],
  ])("%s gives %s", (reason, key) => {
    expect(deepLinkReasonKey(reason)).toBe(key);
  });
});
