import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS, openPage, type StubPage } from "./harness";
import { expectClean, pageSuite } from "./suite";
import { PAGE_CSP } from "./csp";

const suite = pageSuite();
const { open } = suite;
// One page serves every check that only changes attributes, media features or the viewport;
// tests that need other answers from the core open their own.
let shared: StubPage;

beforeAll(async () => {
  shared = await openPage(suite.browser, suite.url);
});

// Every test ends with no command outside the allowed list and no policy violation,
// on the shared page too.
afterEach(async () => {
  await expectClean(shared);
  await shared.page.setViewportSize({ width: 860, height: 560 });
  await shared.page.emulateMedia({ reducedMotion: "no-preference" });
  await shared.page.evaluate(() => {
    document.documentElement.removeAttribute("data-theme");
    document.querySelector(".glow-wrap")?.setAttribute("data-width", "thick");
  });
});


const styleOf = (stub: StubPage, selector: string, props: string[]) =>
  stub.page.evaluate(
    ([sel, names]) => {
      const el = document.querySelector(sel as string);
      if (!el) return null;
      const style = getComputedStyle(el);
      return Object.fromEntries((names as string[]).map((n) => [n, style.getPropertyValue(n).trim()]));
    },
    [selector, props],
  );

describe("the built page", () => {
  it("loads under the host's policy, with its icon, and asks for the settings", async () => {
    const response = await fetch(suite.url);
    expect(response.headers.get("content-security-policy")).toBe(PAGE_CSP);
    const errors: string[] = [];
    suite.browser.on("weberror", (e) => errors.push(String(e.error())));
    const stub = await open();
    const html = await response.text();
    expect(html).toMatch(/<html lang="en">/);
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)/);
    expect(html).not.toMatch(/<style/);
    expect(await stub.page.title()).toBe("Halvexa");
    expect(await stub.page.getAttribute('link[rel="icon"]', "href")).toBe("/icon.svg");
    expect((await fetch(`${suite.url}/icon.svg`)).status).toBe(200);
    // Asked for from the effects of the first render, which may run after it is drawn.
    await expect.poll(() => stub.calls()).toContainEqual({ cmd: "get_settings", args: {} });
    expect(errors).toEqual([]);
  });

  it("refuses inline scripts and foreign images, and admits data images", async () => {
    const stub = shared;
    const outcome = await stub.page.evaluate(async () => {
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true";
      document.body.append(script);
      const load = (src: string) =>
        new Promise<string>((resolve) => {
          const img = new Image();
          img.onload = () => resolve("loaded");
          img.onerror = () => resolve("blocked");
          img.src = src;
        });
      const data = await load(
        "data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==",
      );
      const plain = await load("http://localhost:9/x.png");
      const ran = (window as unknown as { __inlineRan?: boolean }).__inlineRan === true;
      return { ran, data, plain };
    });
    expect(outcome.ran).toBe(false);
    expect(outcome.data).toBe("loaded");
    expect(outcome.plain).toBe("blocked");
    // A violation is reported in a task of its own, which may come after the image's error.
    await expect
      .poll(async () => (await stub.violations()).map((v) => v.split(" ")[0]))
      .toEqual(["script-src-elem", "img-src"]);
    await stub.page.evaluate(() => {
      window.__halvexaStub!.violations.length = 0;
    });
  });
  it("has a stand-in that refuses commands the host would not accept", async () => {
    const outcome = await shared.page.evaluate(async () => {
      const ipc = window.__HALVEXA_IPC__!;
      const refused = await ipc.invoke("plugin:updater|install", {}).then(
        () => "resolved",
        (e: unknown) => e,
      );
      const unexpected = window.__halvexaStub!.unexpected.splice(0);
      return { refused, unexpected };
    });
    expect(outcome).toEqual({
      refused: "The command plugin:updater|install is not allowed.",
      unexpected: ["plugin:updater|install"],
    });
  });
  it("has a stand-in that delivers emitted events until the listener is removed", async () => {
    // An event the page itself does not listen to, so only this listener counts.
    const outcome = await shared.page.evaluate(async () => {
      const got: unknown[] = [];
      const ipc = window.__HALVEXA_IPC__!;
      const unlisten = await ipc.listen("tools://job", (e) => got.push(e));
      const first = window.__halvexaStub!.emit("tools://job", { id: "a" });
      unlisten();
      const second = window.__halvexaStub!.emit("tools://job", { id: "b" });
      const logged = window.__halvexaStub!.calls.filter(
        (c) => c.cmd.startsWith("plugin:event|") && (c.args as { event: string }).event === "tools://job",
      );
      return { got, first, second, logged };
    });
    expect(outcome).toEqual({
      got: [{ event: "tools://job", payload: { id: "a" } }],
      first: 1,
      second: 0,
      logged: [
        { cmd: "plugin:event|listen", args: { event: "tools://job" } },
        { cmd: "plugin:event|unlisten", args: { event: "tools://job" } },
      ],
    });
  });
});

const PALETTE = [
  "--bg", "--surface", "--surface-2", "--border", "--text", "--muted", "--accent",
  "--accent-hover", "--success", "--warning", "--danger", "--shadow", "color-scheme",
];
const DARK = [
  "#141414", "#1c1c1c", "#242424", "#2e2e2e", "#f3f3f3", "#9a9a9a", "#c4453c", "#d4544a",
  "#3d9a6a", "#c9a227", "#c4453c", "0 8px 28px #00000059", "dark",
];
const LIGHT = [
  "#eef0f3", "#fff", "#e7eaee", "#d2d7de", "#1b1f24", "#56606c", "#b0382f", "#c2453b",
  "#23774b", "#85660c", "#b0382f", "0 8px 24px #1b1f2414", "light",
];

describe("palettes", () => {
  it.each<[string, string | null, string[], string, string, string]>([
    // label, data-theme, palette, body background, scrollbar thumb, glow line strength
    ["no attribute", null, DARK, "rgb(20, 20, 20)", "#3a3a3a", "0.9"],
    ["dark", "dark", DARK, "rgb(20, 20, 20)", "#3a3a3a", "0.9"],
    ["light", "light", LIGHT, "rgb(238, 240, 243)", "#c8c8ce", "0.85"],
    ["another value", "sepia", DARK, "rgb(20, 20, 20)", "#3a3a3a", "0.9"],
  ])("%s", async (_label, theme, palette, background, thumb, lineOpacity) => {
    const stub = shared;
    await stub.page.evaluate((value) => {
      if (value === null) document.documentElement.removeAttribute("data-theme");
      else document.documentElement.setAttribute("data-theme", value);
    }, theme);
    const root = await styleOf(stub, "html", [...PALETTE, "--scrollbar-thumb"]);
    expect(PALETTE.map((p) => root![p])).toEqual(palette);
    expect(root!["--scrollbar-thumb"]).toBe(thumb);
    expect((await styleOf(stub, "body", ["background-color", "overflow"]))!).toEqual({
      "background-color": background,
      overflow: "hidden",
    });
    expect((await styleOf(stub, ".glow-line", ["opacity"]))!.opacity).toBe(lineOpacity);
  });

  it("binds the utility colours to the palette", async () => {
    const stub = shared;
    const read = () =>
      stub.page.evaluate(() => {
        const probe = document.createElement("div");
        probe.className = "bg-surface text-muted border border-accent/15";
        document.body.append(probe);
        const s = getComputedStyle(probe);
        const out = [s.backgroundColor, s.color, s.borderTopColor];
        probe.remove();
        return out;
      });
    const dark = await read();
    expect(dark.slice(0, 2)).toEqual(["rgb(28, 28, 28)", "rgb(154, 154, 154)"]);
    expect(dark[2]).toMatch(/^oklab\(.* \/ 0\.15\)$/);
    await stub.page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    expect((await read()).slice(0, 2)).toEqual(["rgb(255, 255, 255)", "rgb(86, 96, 108)"]);
  });
});

describe("the glow card", () => {
  const setWidth = (stub: StubPage, width: string | null) =>
    stub.page.evaluate((value) => {
      const wrap = document.querySelector(".glow-wrap")!;
      if (value === null) wrap.removeAttribute("data-width");
      else wrap.setAttribute("data-width", value);
    }, width);

  // The red layer's halo canvas: where it sits against the card, and the alpha
  // of its pixels along the row through the card's middle, from the canvas's
  // left edge to the card's left edge.
  const haloOf = (stub: StubPage) =>
    stub.page.evaluate(() => {
      const wrap = document.querySelector(".glow-wrap") as HTMLElement;
      const canvas = document.querySelector(".glow-youtube canvas.glow-halo") as HTMLCanvasElement;
      const w = wrap.getBoundingClientRect();
      const c = canvas.getBoundingClientRect();
      const scale = canvas.width / c.width;
      const y = Math.round((canvas.height / 2));
      const reach = Math.round(w.left - c.left);
      const row = canvas.getContext("2d")!.getImageData(0, y, Math.round(reach * scale), 1).data;
      const alpha = Array.from({ length: row.length / 4 }, (_, i) => row[i * 4 + 3]);
      return { left: w.left - c.left, right: c.right - w.right, height: c.height - w.height, alpha };
    });

  // The halo once it has been drawn for the card as it is now: the canvas is
  // drawn again only after the card's resize has been observed, so until then
  // it keeps the reach of the width before, around a card of another size.
  // Its place and its pixels are set in one go, so they are read together.
  const drawnHalo = (stub: StubPage, reach: number) =>
    vi.waitFor(
      async () => {
        const halo = await haloOf(stub);
        expect([halo.left, halo.right, halo.height]).toEqual([reach, reach, 2 * reach]);
        return halo;
      },
      { timeout: 20_000, interval: 50 },
    );

  it.each<[string | null, string, number, number]>([
    // data-width, ring, how far the still part reaches (three blur deviations
    // past the spread, or the card's shadow, whichever is further), halo strength
    ["thin", "1px", 50, 0.3],
    ["medium", "1.75px", 50, 0.35],
    ["thick", "5px", 65, 0.55],
    ["huge", "5px", 65, 0.55],
    [null, "5px", 65, 0.55],
  ])("data-width %s", async (width, ring, reach, haloStrength) => {
    const stub = shared;
    await setWidth(stub, width);
    const wrap = (await styleOf(stub, ".glow-wrap", ["padding-top", "--glow-halo-o"]))!;
    expect([wrap["padding-top"], Number(wrap["--glow-halo-o"])]).toEqual([ring, haloStrength]);
    await drawnHalo(stub, reach);
    // The turning edges stay clear of the card's content, so a step repaints none of it.
    const overlaps = await stub.page.evaluate(() => {
      const inner = document.querySelector(".glow-inner")!.getBoundingClientRect();
      const pad = parseFloat(getComputedStyle(document.querySelector(".glow-inner")!).paddingTop);
      const content = { l: inner.left + pad, t: inner.top + pad, r: inner.right - pad, b: inner.bottom - pad };
      return [...document.querySelectorAll(".glow-youtube .glow-edge")].filter((e) => {
        const r = e.getBoundingClientRect();
        return r.left < content.r && r.right > content.l && r.top < content.b && r.bottom > content.t;
      }).length;
    });
    expect(overlaps).toBe(0);
  });

  it("fades the halo out softly, with no edge at its box, and stands it still while the line turns", async () => {
    const stub = shared;
    await setWidth(stub, "thick");
    const { alpha } = await drawnHalo(stub, 65);
    // Nothing at the canvas's edge; rising towards the card, never falling.
    expect(alpha[0]).toBeLessThanOrEqual(2);
    expect(alpha.every((a, i) => i === 0 || a >= alpha[i - 1])).toBe(true);
    // Strong next to the card: the spread box at the halo's strength, blurred.
    expect(alpha[alpha.length - 1]).toBeGreaterThan(0.3 * 255 * 0.55);
    const drawn = await stub.page.$eval(".glow-youtube canvas.glow-halo", (c) => (c as HTMLCanvasElement).toDataURL());
    await turned(stub, 2);
    expect(await stub.page.$eval(".glow-youtube canvas.glow-halo", (c) => (c as HTMLCanvasElement).toDataURL())).toBe(drawn);
  });

  it("draws the still part again when the theme changes", async () => {
    const stub = shared;
    const drawn = () => stub.page.$eval(".glow-youtube canvas.glow-halo", (c) => (c as HTMLCanvasElement).toDataURL());
    await drawnHalo(stub, 65);
    const dark = await drawn();
    await stub.page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    await expect.poll(drawn).not.toBe(dark);
    await stub.page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    await expect.poll(drawn).toBe(dark);
  });

  /** Each colour's angle, as one text. */
  const anglesOf = (stub: StubPage) =>
    stub.page.$$eval(".glow-layer", (els) =>
      els.map((l) => getComputedStyle(l).getPropertyValue("--glow-angle")).join(),
    );

  /** Waits until the line has turned this many steps from where it is now. */
  async function turned(stub: StubPage, steps = 1) {
    for (let i = 0; i < steps; i++) {
      const before = await anglesOf(stub);
      await expect.poll(() => anglesOf(stub)).not.toBe(before);
    }
  }

  // Whether no colour turns while the page's own timers run through three of
  // the ring's steps: on a busy machine the page's timers and the ring's are
  // late alike, so a ring that runs turns within them however slow the page is.
  const standsStill = (stub: StubPage) =>
    stub.page.evaluate(async () => {
      const angles = () =>
        [...document.querySelectorAll(".glow-layer")].map((l) => getComputedStyle(l).getPropertyValue("--glow-angle")).join();
      const before = angles();
      for (let step = 0; step < 3; step++) await new Promise((r) => setTimeout(r, 300));
      return angles() === before;
    });

  it("stands still while the window is hidden or the card is off screen", async () => {
    const stub = shared;
    const paused = () => stub.page.evaluate(() => document.querySelector(".glow-wrap")!.hasAttribute("data-paused"));
    const waitFor = (paused: boolean) =>
      stub.page.waitForFunction(
        (p) => document.querySelector(".glow-wrap")!.hasAttribute("data-paused") === p,
        paused,
      );
    expect(await paused()).toBe(false);
    await turned(stub);

    await stub.page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await waitFor(true);
    // The ring's timer stops in the effects of the render that marks it paused, which may
    // run a task after that render: a step may still come at the start of the first look.
    await expect.poll(() => standsStill(stub)).toBe(true);
    await stub.page.evaluate(() => {
      delete (document as unknown as { visibilityState?: string }).visibilityState;
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await waitFor(false);

    await stub.page.evaluate(() => {
      (document.querySelector(".glow-wrap") as HTMLElement).style.transform = "translateY(-5000px)";
    });
    await waitFor(true);
    await expect.poll(() => standsStill(stub)).toBe(true);
    await stub.page.evaluate(() => {
      (document.querySelector(".glow-wrap") as HTMLElement).style.transform = "";
    });
    await waitFor(false);
    await turned(stub);
  });

  it.each<[string, string]>([
    ["thin", "1px"],
    ["thick", "5px"],
  ])("shows a still red ring of the %s width under reduced motion", async (width, ring) => {
    const stub = shared;
    await stub.page.emulateMedia({ reducedMotion: "reduce" });
    await setWidth(stub, width);
    const layers = () =>
      stub.page.$$eval(".glow-layer", (els) =>
        els.map((l) => {
          const s = getComputedStyle(l);
          return [s.display, s.visibility, s.getPropertyValue("--glow-fade").trim()];
        }),
      );
    // The page hears of the media change in a later frame and sets the ring
    // then; until it has, the ring may be mid-fade and still turning.
    await expect
      .poll(async () => ({ layers: await layers(), still: await standsStill(stub) }))
      .toEqual({
        layers: [
          ["block", "visible", "1"],
          ["none", "hidden", "0"],
          ["none", "hidden", "0"],
        ],
        still: true,
      });
    expect((await styleOf(stub, ".glow-wrap", ["padding-top"]))!["padding-top"]).toBe(ring);
  });

  it("reaches past the card without making its pane scroll, even at the smallest window", async () => {
    await shared.page.setViewportSize({ width: 740, height: 480 });
    const measure = () =>
      shared.page.evaluate(() => {
        const pane = document.querySelector('[data-pane="main"]')!;
        const wrap = document.querySelector(".glow-wrap")!.getBoundingClientRect();
        const halo = document.querySelector(".glow-halo")!.getBoundingClientRect();
        return {
          before: wrap.left - halo.left,
          past: wrap.right - halo.right,
          fits: pane.scrollWidth === pane.clientWidth,
        };
      });
    // The still part is drawn again for the card's new size; until then it
    // sits where the card was.
    await expect.poll(measure).toEqual({ before: 65, past: -65, fits: true });
  });

  it("marks the first view once the paste box has been drawn", async () => {
    await shared.page.waitForFunction(() => performance.getEntriesByName("first-view").length > 0);
    const marks = await shared.page.evaluate(() => performance.getEntriesByName("first-view").map((e) => e.entryType));
    expect(marks).toEqual(["mark"]);
  });

  it("is a plain bordered card without layers when the glow is off", async () => {
    const stub = await open({
      answers: { get_settings: { value: { ...DEFAULT_SETTINGS, cardGlow: false } } },
    });
    await stub.page.locator(".card-plain").waitFor();
    expect(await stub.page.locator(".glow-layer").count()).toBe(0);
    expect(
      await styleOf(stub, ".card-plain", ["border-top-width", "border-top-color", "border-top-left-radius"]),
    ).toEqual({
      "border-top-width": "1px",
      "border-top-color": "rgb(46, 46, 46)",
      "border-top-left-radius": "16px",
    });
  });
});

describe("at the smallest window", () => {
  it("never scrolls the document, even when a pane holds more than fits", async () => {
    const stub = shared;
    await stub.page.setViewportSize({ width: 740, height: 480 });
    const result = await stub.page.evaluate(() => {
      const pane = document.querySelector('[data-pane="main"]')!;
      const tall = document.createElement("div");
      tall.style.minHeight = "3000px";
      tall.style.minWidth = "2000px";
      pane.append(tall);
      window.scrollTo(500, 1000);
      const doc = document.documentElement;
      const measured = {
        scrolled: [window.scrollX, window.scrollY],
        fits: doc.scrollHeight <= doc.clientHeight && doc.scrollWidth <= doc.clientWidth,
        noBars: window.innerWidth === doc.clientWidth && window.innerHeight === doc.clientHeight,
        paneScrolls: pane.scrollHeight > pane.clientHeight,
      };
      tall.remove();
      return measured;
    });
    expect(result).toEqual({ scrolled: [0, 0], fits: true, noBars: true, paneScrolls: true });
  });
});
