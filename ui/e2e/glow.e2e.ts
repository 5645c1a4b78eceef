import { describe, expect, it } from "vitest";
import type { StubPage } from "./harness";
import { eventually, pageSuite } from "./suite";

// The ring's steps under the fake clock, which belongs to the whole browser
// context: these pages have a browser of their own.
const T0 = new Date("2026-03-02T10:00:00Z").getTime();

// A test moves the clock from the moment the ring's timer is set: that is
// when the card's first step has been applied to its layers (both happen in
// one go), which can come after the page's first drawn element.
const { open } = pageSuite({ clock: T0, ready: '.glow-youtube[style*="--glow-fade"]' });

describe("the glow card's steps", () => {
  // [visibility, share of the cross-fade, angle, halo visibility] of each
  // colour, red, warm, blue.
  const layersOf = (stub: StubPage) =>
    stub.page.$$eval(".glow-layer", (els) =>
      els.map((l) => {
        const s = getComputedStyle(l);
        const halo = getComputedStyle(l.querySelector(".glow-halo")!).visibility;
        return [
          s.visibility,
          Number(s.getPropertyValue("--glow-fade")),
          parseFloat(s.getPropertyValue("--glow-angle")),
          halo,
        ] as [string, number, number, string];
      }),
    );

  it("turns one colour's line a beat at a time, 6 degrees every 0.3 s, with no style animation", async () => {
    const stub = await open();
    const moved: number[][] = [];
    let before = await layersOf(stub);
    for (let step = 1; step <= 31; step++) {
      await stub.page.clock.runFor(300);
      const now = await layersOf(stub);
      moved.push(now.flatMap(([, , a], i) => (a !== before[i][2] ? [i] : [])));
      before = now;
    }
    // Exactly one colour moves at each beat, and each gets its turn.
    expect(moved.every((m) => m.length === 1)).toBe(true);
    expect(new Set(moved.flat())).toEqual(new Set([0, 1, 2]));
    const edges = await stub.page.$$eval(".glow-youtube .glow-edge", (els) =>
      els.map((e) => getComputedStyle(e).backgroundImage.slice(0, 14)),
    );
    expect(edges).toEqual(Array(4).fill("conic-gradient"));
    expect(await stub.page.evaluate(() => document.querySelector(".glow-wrap")!.getAnimations({ subtree: true }).length)).toBe(0);
  });

  it.each<[number, number, number]>([
    // ms after the card appeared, colour turning, its angle (a turn in 18 s)
    [1000, 0, 18],
    [4400, 1, 84],
    [4600, 1, 90],
    [13400, 1, 264],
  ])("at %i ms turns colour %i to %i degrees", async (ms, colour, angle) => {
    const stub = await open();
    await stub.page.clock.runFor(ms);
    expect((await layersOf(stub))[colour][2]).toBe(angle);
  });

  it.each<[number, [string, number][], number]>([
    // ms into the 9 s cycle, [visibility, fade] of red, warm, blue, the one halo shown
    [1000, [["visible", 1], ["hidden", 0], ["hidden", 0]], 0],
    [2400, [["visible", 1], ["hidden", 0], ["hidden", 0]], 0],
    [2700, [["visible", 0.5], ["visible", 0.5], ["hidden", 0]], 1],
    [4000, [["hidden", 0], ["visible", 1], ["hidden", 0]], 1],
    [7000, [["hidden", 0], ["hidden", 0], ["visible", 1]], 2],
    [8700, [["visible", 0.5], ["hidden", 0], ["visible", 0.5]], 0],
    [9000, [["visible", 1], ["hidden", 0], ["hidden", 0]], 0],
  ])("at %i ms shows the layers of that moment, and paints no hidden one", async (ms, expected, halo) => {
    const stub = await open();
    await stub.page.clock.runFor(ms);
    const layers = await layersOf(stub);
    expect(layers.map(([v]) => v)).toEqual(expected.map(([v]) => v));
    layers.forEach(([, o], i) => expect(o).toBeCloseTo(expected[i][1], 2));
    expect(layers.map(([, , , h]) => h)).toEqual([0, 1, 2].map((i) => (i === halo ? "visible" : "hidden")));
  });

  it("draws a colour for a new theme that turns visible between the halo's two drawings", async () => {
    const stub = await open();
    const page = stub.page;
    const red = () => page.$eval(".glow-youtube canvas.glow-halo", (c) => (c as HTMLCanvasElement).toDataURL());
    const redShows = () => page.$eval(".glow-youtube", (l) => getComputedStyle(l).visibility);
    // 8.5 s in red is hidden; it fades in at the step of 8.7 s.
    await page.clock.runFor(8500);
    expect(await redShows()).toBe("hidden");
    const dark = await red();
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    // The redraw's frame draws the colours on screen, and the rest 250 ms on: red comes between.
    await page.clock.runFor(20);
    await page.clock.runFor(300);
    expect(await redShows()).toBe("visible");
    await page.clock.runFor(1000);
    expect(await red()).not.toBe(dark);
  });

  it("stands still while the window does not have the focus, and turns on when it comes back", async () => {
    const stub = await open();
    const page = stub.page;
    const angles = async () => (await layersOf(stub)).map(([, , a]) => a);
    // The window goes behind another: the page loses the focus.
    await page.evaluate(() => {
      document.hasFocus = () => false;
      window.dispatchEvent(new Event("blur"));
    });
    await eventually(() => page.locator(".glow-wrap[data-paused]").count()).toBe(1);
    const still = await angles();
    await page.clock.runFor(3000);
    expect(await angles()).toEqual(still);
    await page.evaluate(() => {
      document.hasFocus = () => true;
      window.dispatchEvent(new Event("focus"));
    });
    await eventually(() => page.locator(".glow-wrap[data-paused]").count()).toBe(0);
    await page.clock.runFor(900);
    expect(await angles()).not.toEqual(still);
  });
});
