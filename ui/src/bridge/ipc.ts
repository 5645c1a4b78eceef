// The page's one way to the desktop host: the object that the host's user script defines.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface HalvexaIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<Unlisten>;
  convertFileSrc(path: string, protocol?: string): string;
}

declare global {
  interface Window {
    __HALVEXA_IPC__?: HalvexaIpc;
  }
}

/** The text a call fails with when the page runs outside the desktop host. */
export const NO_BRIDGE_TEXT = "The desktop bridge is not available.";

function bridge(): HalvexaIpc | undefined {
  return typeof window === "undefined" ? undefined : window.__HALVEXA_IPC__;
}

/**
 * Hands a command and its argument object to the host and returns its promise unchanged:
 * it resolves with the answer and rejects with the core's error text.
 */
export function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const ipc = bridge();
  if (!ipc) return Promise.reject(NO_BRIDGE_TEXT);
  return ipc.invoke(name, args) as Promise<T>;
}

/** Starts listening to one event; resolves to the function that stops listening. */
export function listenEvent<T>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<Unlisten> {
  const ipc = bridge();
  if (!ipc) return Promise.reject(NO_BRIDGE_TEXT);
  return ipc.listen<T>(event, handler);
}

/** The address under which the page may load a local file the user picked this run. */
export function fileSrc(path: string): string {
  const ipc = bridge();
  return ipc ? ipc.convertFileSrc(path, "asset") : "";
}

/** Opens a web, mail or telephone address with the system's opener. */
export function openUrl(url: string): Promise<null> {
  return invokeCommand<null>("plugin:opener|open_url", { url });
}
