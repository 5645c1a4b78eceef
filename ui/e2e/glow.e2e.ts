import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import { launchChromium, openPage, type StubPage } from "./harness";
import { serveStatic, type StaticServer } from "./server";

// The ring's steps under the fake clock, which belongs to the whole browser
// context: these pages have a browser of their own.
let server: StaticServer;
let browser: Awaited<ReturnType<typeof launchChromium>>;
const own: StubPage[] = [];

beforeAll(async () => {
  server = await serveStatic(inject("pageDir"));
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.dispose();
  await server?.close();
});

afterEach(async () => {
  for (const stub of own.splice(0)) {
    expect(await stub.unexpected()).toEqual([]);
    expect(await stub.violations()).toEqual([]);
    await stub.close();
  }
});

const T0 = new Date("2026-03-02T10:00:00Z").getTime();

async function open(): Promise<StubPage> {
  const stub = await openPage(browser, server.url, { clock: T0 });
  own.push(stub);
  return stub;
}

describe("the glow card's steps", () => {
  // [visibility, opacity, transform] of each colour, red, warm, blue.
  const layersOf = (stub: StubPage) =>
    stub.page.$$eval(".glow-layer", (els) =>
      els.map((l) => {
        const s = getComputedStyle(l);
        return [s.visibility, Number(s.opacity), s.transform] as [string, number, string];
      }),
    );
  const angleOf = (matrix: string) => {
    if (matrix === "none") return 0;
    const [a, b] = matrix.slice(7, -1).split(",").map(Number);
    return Math.round((Math.atan2(b, a) * 180) / Math.PI);
  };

  it("turns one painted gradient with transform, 4 degrees a beat, and no style animation", async () => {
    const stub = await open();
    const seen: [number, string[]][] = [];
    let before = await layersOf(stub);
    for (let step = 1; step <= 46; step++) {
      await stub.page.clock.runFor(200);
      const now = await layersOf(stub);
      // Exactly one colour moves at each beat.
      const moved = now.flatMap(([, , t], i) => (t !== before[i][2] ? [i] : []));
      seen.push([step, moved.map(String)]);
      before = now;
    }
    expect(seen.every(([, moved]) => moved.length === 1)).toBe(true);
    expect(await stub.page.$$eval(".glow-layer", (els) => els.map((l) => getComputedStyle(l).backgroundImage.slice(0, 14))))
      .toEqual(["conic-gradient", "conic-gradient", "conic-gradient"]);
    expect(await stub.page.evaluate(() => document.querySelector(".glow-wrap")!.getAnimations({ subtree: true }).length)).toBe(0);
  });

  it.each<[number, number, number]>([
    // ms after the card appeared, colour turning, its angle (a turn in 18 s)
    [4400, 1, 88],
    [4600, 1, 92],
    [13400, 1, -92],
    [1000, 0, 20],
  ])("at %i ms turns colour %i to %i degrees", async (ms, colour, angle) => {
    const stub = await open();
    await stub.page.clock.runFor(ms);
    expect(angleOf((await layersOf(stub))[colour][2])).toBe(angle);
  });

  it.each<[number, [string, number][]]>([
    // ms into the 9 s cycle, then [visibility, opacity] of red, warm, blue
    [1000, [["visible", 1], ["hidden", 0], ["hidden", 0]]],
    [2700, [["visible", 2 / 3], ["visible", 1 / 3], ["hidden", 0]]],
    [4000, [["hidden", 0], ["visible", 1], ["hidden", 0]]],
    [7000, [["hidden", 0], ["hidden", 0], ["visible", 1]]],
    [8600, [["visible", 1 / 3], ["hidden", 0], ["visible", 2 / 3]]],
    [9000, [["visible", 1], ["hidden", 0], ["hidden", 0]]],
  ])("at %i ms shows the layers of that moment, and paints no hidden one", async (ms, expected) => {
    const stub = await open();
    await stub.page.clock.runFor(ms);
    const layers = await layersOf(stub);
    expect(layers.map(([v]) => v)).toEqual(expected.map(([v]) => v));
    layers.forEach(([, o], i) => expect(o).toBeCloseTo(expected[i][1], 2));
  });
});
