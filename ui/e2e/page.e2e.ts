import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from "vitest";
import { DEFAULT_SETTINGS, launchChromium, openPage, type OpenOptions, type StubPage } from "./harness";
import { serveStatic, type StaticServer } from "./server";
import { PAGE_CSP } from "./csp";

let server: StaticServer;
let browser: Awaited<ReturnType<typeof launchChromium>>;
// One page serves every check that only changes attributes, media features or the viewport;
// tests that need other answers from the core open their own.
let shared: StubPage;
const own: StubPage[] = [];

beforeAll(async () => {
  server = await serveStatic(inject("pageDir"));
  browser = await launchChromium();
  shared = await openPage(browser, server.url);
});

afterAll(async () => {
  await browser?.dispose();
  await server?.close();
});

async function expectClean(stub: StubPage) {
  expect(await stub.unexpected()).toEqual([]);
  expect(await stub.violations()).toEqual([]);
}

// Every test ends with no command outside the allowed list and no policy violation.
afterEach(async () => {
  for (const stub of own.splice(0)) {
    await expectClean(stub);
    await stub.close();
  }
  await expectClean(shared);
  await shared.page.setViewportSize({ width: 860, height: 560 });
  await shared.page.emulateMedia({ reducedMotion: "no-preference" });
  await shared.page.evaluate(() => {
    document.documentElement.removeAttribute("data-theme");
    document.querySelector(".glow-wrap")?.setAttribute("data-width", "thick");
  });
});

async function open(options?: OpenOptions): Promise<StubPage> {
  const stub = await openPage(browser, server.url, options);
  own.push(stub);
  return stub;
}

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
    const response = await fetch(server.url);
    expect(response.headers.get("content-security-policy")).toBe(PAGE_CSP);
    const errors: string[] = [];
    browser.on("weberror", (e) => errors.push(String(e.error())));
    const stub = await open();
    const html = await response.text();
    expect(html).toMatch(/<html lang="en">/);
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)/);
    expect(html).not.toMatch(/<style/);
    expect(await stub.page.title()).toBe("Halvexa");
    expect(await stub.page.getAttribute('link[rel="icon"]', "href")).toBe("/icon.svg");
    expect((await fetch(`${server.url}/icon.svg`)).status).toBe(200);
    expect(await stub.calls()).toContainEqual({ cmd: "get_settings", args: {} });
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
      const seen = [...window.__halvexaStub!.violations];
      window.__halvexaStub!.violations.length = 0;
      return { ran, data, plain, seen };
    });
    expect(outcome.ran).toBe(false);
    expect(outcome.data).toBe("loaded");
    expect(outcome.plain).toBe("blocked");
    expect(outcome.seen.map((v) => v.split(" ")[0])).toEqual(["script-src-elem", "img-src"]);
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
    // label, data-theme, palette, body background, scrollbar thumb, glow line opacity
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

  it.each<[string | null, string, string, string, string]>([
    // data-width, ring, blur, halo inset, halo opacity
    ["thin", "1px", "blur(12px)", "-2px", "0.3"],
    ["medium", "1.75px", "blur(12px)", "-2px", "0.35"],
    ["thick", "5px", "blur(20px)", "-5px", "0.55"],
    ["huge", "5px", "blur(20px)", "-5px", "0.55"],
    [null, "5px", "blur(20px)", "-5px", "0.55"],
  ])("data-width %s", async (width, ring, blur, inset, haloOpacity) => {
    const stub = shared;
    await setWidth(stub, width);
    expect((await styleOf(stub, ".glow-wrap", ["padding-top"]))!["padding-top"]).toBe(ring);
    expect(await styleOf(stub, ".glow-youtube .glow-halo", ["filter", "top", "opacity"])).toEqual({
      filter: blur,
      top: inset,
      opacity: haloOpacity,
    });
  });

  it("turns and cycles its three layers", async () => {
    const stub = shared;
    const names = await stub.page.$$eval(".glow-layer", (layers) =>
      layers.map((l) => [l.className, getComputedStyle(l).animationName, getComputedStyle(l).display]),
    );
    expect(names).toEqual([
      ["glow-layer glow-youtube", "glow-spin, glow-red-cycle", "block"],
      ["glow-layer glow-instagram", "glow-spin, glow-instagram-cycle", "block"],
      ["glow-layer glow-blue", "glow-spin, glow-blue-cycle", "block"],
    ]);
  });

  it.each<[string, string]>([
    ["thin", "1px"],
    ["thick", "5px"],
  ])("shows a still red ring of the %s width under reduced motion", async (width, ring) => {
    const stub = shared;
    await stub.page.emulateMedia({ reducedMotion: "reduce" });
    await setWidth(stub, width);
    const layers = await stub.page.$$eval(".glow-layer", (els) =>
      els.map((l) => {
        const s = getComputedStyle(l);
        return [s.display, s.animationName, s.opacity];
      }),
    );
    expect(layers).toEqual([
      ["block", "none", "1"],
      ["none", "none", "1"],
      ["none", "none", "1"],
    ]);
    expect((await styleOf(stub, ".glow-wrap", ["padding-top"]))!["padding-top"]).toBe(ring);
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
