import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NearView } from "./nearView";

/** An observer the test drives: it records what it watches and hands out the entries given. */
class FakeObserver {
  static last: FakeObserver | null = null;
  watched = new Set<Element>();
  observed: Element[] = [];
  constructor(
    readonly report: (entries: IntersectionObserverEntry[]) => void,
    readonly options: IntersectionObserverInit,
  ) {
    FakeObserver.last = this;
  }
  observe(el: Element) {
    this.watched.add(el);
    this.observed.push(el);
  }
  unobserve(el: Element) {
    this.watched.delete(el);
  }
  disconnect() {
    this.watched.clear();
  }
  tell(target: Element, isIntersecting: boolean, height: number) {
    this.report([{ target, isIntersecting, boundingClientRect: { height } } as unknown as IntersectionObserverEntry]);
  }
}

type Box = Element & { overflowY: string };
const box = (overflowY: string, parent: Box | null = null) => ({ overflowY, parentElement: parent }) as unknown as Box;

describe("NearView", () => {
  const pane = box("auto", box("visible"));
  let observer: () => FakeObserver;

  beforeEach(() => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    vi.stubGlobal("getComputedStyle", (el: Box) => ({ overflowY: el.overflowY }));
    observer = () => FakeObserver.last!;
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    FakeObserver.last = null;
  });

  it("watches within a pane's height of the scrolling pane, and tells once", () => {
    const near = new NearView();
    const block = box("visible", box("visible", pane));
    const seen = vi.fn();
    near.watch(block, seen);
    expect(observer().options).toMatchObject({ root: pane, rootMargin: "100% 0px" });
    observer().tell(block, false, 400);
    expect(seen).not.toHaveBeenCalled();
    observer().tell(block, true, 400);
    observer().tell(block, true, 400);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(observer().watched.has(block)).toBe(false);
  });

  it("asks again about a box that had no layout yet, instead of taking it as near", () => {
    const near = new NearView();
    const block = box("visible", pane);
    const seen = vi.fn();
    near.watch(block, seen);
    observer().tell(block, true, 0);
    expect(seen).not.toHaveBeenCalled();
    expect(observer().observed).toEqual([block, block]);
    observer().tell(block, true, 400);
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it("tells nothing once the watch is stopped", () => {
    const near = new NearView();
    const block = box("visible", pane);
    const seen = vi.fn();
    const stop = near.watch(block, seen);
    stop();
    observer().tell(block, true, 400);
    expect(seen).not.toHaveBeenCalled();
    expect(observer().watched.size).toBe(0);
  });

  it("tells at once where there is no observer", () => {
    vi.stubGlobal("IntersectionObserver", undefined);
    const seen = vi.fn();
    new NearView().watch(box("visible", pane), seen);
    expect(seen).toHaveBeenCalledTimes(1);
  });
});
