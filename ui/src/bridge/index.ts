export { api, type Api } from "./api";
export * from "./events";
export { invokeCommand, listenEvent, fileSrc, openUrl, NO_BRIDGE_TEXT } from "./ipc";
export type { BridgeEvent, HalvexaIpc, Unlisten } from "./ipc";
export { errorText } from "./errors";
export { deepLinkReasonKey } from "./deepLink";
export type * from "./types";
