import { vi } from "vitest";
import type { BridgeEvent, HalvexaIpc, Unlisten } from "../bridge/ipc";

type Handler = (event: BridgeEvent) => void;

/** A recording stand-in for the host's bridge object, installed as `window.__HALVEXA_IPC__`. */
export function installFakeBridge() {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const handlers = new Map<string, Handler[]>();
  const unlistens: Unlisten[] = [];
  let answer: (cmd: string) => Promise<unknown> = () => Promise.resolve(null);

  const ipc: HalvexaIpc = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      return answer(cmd);
    },
    listen(event, handler) {
      const list = handlers.get(event) ?? [];
      list.push(handler as Handler);
      handlers.set(event, list);
      const unlisten = vi.fn(() => {
        handlers.set(
          event,
          (handlers.get(event) ?? []).filter((h) => h !== handler),
        );
      });
      unlistens.push(unlisten);
      return Promise.resolve(unlisten);
    },
    convertFileSrc(path, protocol = "asset") {
      return `${protocol}://localhost/${encodeURIComponent(path)}`;
    },
  };
  vi.stubGlobal("window", { __HALVEXA_IPC__: ipc });

  return {
    ipc,
    calls,
    unlistens,
    answerWith(fn: (cmd: string) => Promise<unknown>) {
      answer = fn;
    },
    emit(event: string, payload: unknown) {
      for (const handler of handlers.get(event) ?? []) handler({ event, payload });
    },
    listeners(event: string) {
      return (handlers.get(event) ?? []).length;
    },
  };
}
