import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "./api";
import * as events from "./events";
import { commandKind, commandNames, eventNames } from "./contract";
import { installFakeBridge } from "../test/fakeBridge";

let bridge: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

// Calls every api function with placeholder arguments and returns the command each one sent.
async function apiCommandNames(): Promise<string[]> {
  const sent: string[] = [];
  for (const fn of Object.values(api) as Array<(...args: unknown[]) => Promise<unknown>>) {
    const before = bridge.calls.length;
    await fn({}, {});
    expect(bridge.calls.length).toBe(before + 1);
    sent.push(bridge.calls[before].cmd);
  }
  return sent;
}

describe("the shared contract", () => {
  it("names exactly the commands the page's api sends, each once", async () => {
    const sent = await apiCommandNames();
    expect(new Set(sent).size).toBe(sent.length);
    expect([...sent].sort()).toEqual([...commandNames].sort());
  });

  it("gives every command a kind and names each command once", () => {
    expect(new Set(commandNames).size).toBe(commandNames.length);
    for (const name of commandNames) expect(["sync", "async"]).toContain(commandKind(name));
    expect(commandKind("Get_settings")).toBeUndefined();
  });

  it("knows every event the page listens to", async () => {
    const subscriptions = Object.entries(events).filter(([name]) => name.startsWith("on"));
    const listened: string[] = [];
    bridge.ipc.listen = (event) => {
      listened.push(event);
      return Promise.resolve(() => {});
    };
    for (const [, subscribe] of subscriptions)
      await (subscribe as (cb: () => void) => Promise<unknown>)(() => {});
    expect(listened).toHaveLength(subscriptions.length);
    for (const event of listened) expect(eventNames).toContain(event);
  });
});
