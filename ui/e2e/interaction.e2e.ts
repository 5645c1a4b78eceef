import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, DEFAULT_VERSIONS, type StubPage } from "./harness";
import { eventually, pageSuite } from "./suite";
import type { StubCall } from "./ipcStub";
import { job, report, video, watched } from "./viewFixtures";

// What a user does while the core answers slowly or the layout is uneven: edits that must
// all arrive, drags that must move a row once, and overlays that must stay clear of controls.

const { open } = pageSuite({ ready: "nav", offline: true });

const callsOf = async (stub: StubPage, cmd: string): Promise<StubCall[]> =>
  (await stub.calls()).filter((c) => c.cmd === cmd);
const commands = async (stub: StubPage) => (await stub.calls()).map((c) => c.cmd);
const argsOf = async (stub: StubPage, cmd: string) => (await callsOf(stub, cmd)).map((c) => c.args);
const nav = (stub: StubPage, view: string) => stub.page.locator(`nav button[data-view="${view}"]`);
const card = (stub: StubPage, id: string) => stub.page.locator(`[data-task="${id}"]`);
const handleOf = (stub: StubPage, id: string) => card(stub, id).getByRole("button", { name: "Drag to reorder" });

type Settings = typeof DEFAULT_SETTINGS & Record<string, unknown>;

/**
 * Plays a core that takes its time over every save and then stores what it was sent: each
 * poll answers the saves waiting with the latest record sent, until `done` holds for it.
 */
async function answerSavesUntil(stub: StubPage, done: (latest: Settings) => boolean) {
  await eventually(async () => {
    const sent = (await argsOf(stub, "save_settings")) as Array<{ settings: Settings }>;
    const latest = sent.at(-1)?.settings;
    if (!latest) return false;
    await stub.release("save_settings", { value: latest });
    return done(latest);
  }).toBe(true);
}

const analysis = (videos: unknown[]) => ({ value: { videos, playlists: [], invalidUrls: [], warnings: [] } });

async function analyze(stub: StubPage, text: string) {
  await stub.page.getByRole("textbox", { name: /Paste a link/ }).fill(text);
  await stub.page.getByRole("button", { name: "Analyze", exact: true }).click();
}

async function queueView(tasks: unknown[], viewport?: { width: number; height: number }) {
  const stub = await open({ answers: { get_queue: { value: tasks } }, viewport });
  await nav(stub, "downloads").click();
  await card(stub, (tasks[tasks.length - 1] as { id: string }).id).waitFor();
  return stub;
}

describe("edits while the core answers slowly", () => {
  it("keeps the subtitle language field's own text and caret while its saves are under way", async () => {
    const stub = await open({
      answers: { get_settings: { value: { ...DEFAULT_SETTINGS, subtitles: "language" } }, save_settings: { hold: true } },
    });
    const page = stub.page;
    await page.getByRole("button", { name: "Advanced options" }).click();
    const field = page.getByRole("textbox", { name: "Subtitle language" });
    expect(await field.inputValue()).toBe("en");
    await field.focus();
    await page.keyboard.press("Home");
    await page.keyboard.type("pt,");
    await eventually(() => field.inputValue()).toBe("pt,en");
    await eventually(() => field.evaluate((el: HTMLInputElement) => el.selectionStart)).toBe(3);
    await answerSavesUntil(stub, (latest) => latest.subtitleLanguage === "pt,en");
    // Every save carries the field's whole text as it stood, never a mix with an older answer.
    const sent = ((await argsOf(stub, "save_settings")) as Array<{ settings: Settings }>).map((a) => a.settings.subtitleLanguage);
    expect(sent.every((text) => ["pen", "pten", "pt,en"].includes(text))).toBe(true);
    await eventually(() => field.inputValue()).toBe("pt,en");

    // Typing on at the end while the next answers lag ends with what was typed.
    await page.keyboard.press("End");
    await page.keyboard.type(",es");
    await answerSavesUntil(stub, (latest) => latest.subtitleLanguage === "pt,en,es");
    await field.blur();
    await eventually(() => field.inputValue()).toBe("pt,en,es");
  });

  it("builds a second media option change on the first before the first is answered", async () => {
    const stub = await open({ answers: { save_settings: { hold: true } } });
    const page = stub.page;
    await page.getByRole("button", { name: "Advanced options" }).click();
    await page.getByRole("switch", { name: "Embed thumbnail" }).click();
    await page.getByRole("switch", { name: "Embed chapters/metadata" }).click();
    await answerSavesUntil(stub, (latest) => latest.embedChapters === false);
    const last = ((await argsOf(stub, "save_settings")).at(-1) as { settings: Settings }).settings;
    expect(last).toEqual({ ...DEFAULT_SETTINGS, embedThumbnail: true, embedChapters: false, embedMetadata: true });
    await eventually(() => page.getByRole("switch", { name: "Embed thumbnail" }).getAttribute("aria-checked")).toBe("true");
  });

  it("turns the theme back with a second press before the first is answered", async () => {
    const stub = await open({ answers: { save_settings: { hold: true } } });
    const toggle = stub.page.getByRole("button", { name: "Toggle theme" });
    await toggle.click();
    await toggle.click();
    await answerSavesUntil(stub, () => true);
    await eventually(async () => ((await argsOf(stub, "save_settings")) as Array<{ settings: Settings }>).map((a) => a.settings.theme)).toEqual([
      "light",
      "dark",
    ]);
    await answerSavesUntil(stub, (latest) => latest.theme === "dark");
    await eventually(() => stub.page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
  });

  it("pastes into the box as it is when the clipboard answers, keeping a link merged meanwhile", async () => {
    const stub = await open();
    const page = stub.page;
    const box = page.getByRole("textbox", { name: /Paste a link/ });
    await box.fill("https://www.youtube.com/watch?v=a");
    await page.evaluate(() => {
      const w = window as unknown as { answerClipboard?: (text: string) => void };
      navigator.clipboard.readText = () => new Promise<string>((resolve) => (w.answerClipboard = resolve));
    });
    await page.getByRole("button", { name: "Paste from clipboard" }).click();
    await eventually(() => page.evaluate(() => typeof (window as unknown as { answerClipboard?: unknown }).answerClipboard)).toBe("function");
    await stub.emit("clipboard://urls", ["https://vimeo.com/5"]);
    await eventually(() => box.inputValue()).toBe("https://www.youtube.com/watch?v=a\nhttps://vimeo.com/5\n");
    await page.evaluate(() => (window as unknown as { answerClipboard: (text: string) => void }).answerClipboard(" https://x.com/a/status/1 "));
    await eventually(() => box.inputValue()).toBe(
      "https://www.youtube.com/watch?v=a\nhttps://vimeo.com/5\nhttps://x.com/a/status/1",
    );
  });
});

describe("the paste box holds each link once", () => {
  const box = (stub: StubPage) => stub.page.getByRole("textbox", { name: /Paste a link/ });
  /** A paste of `text` into the focused box, as Ctrl+V delivers it. */
  const pasteText = (stub: StubPage, text: string) =>
    stub.page.evaluate((t) => {
      const data = new DataTransfer();
      data.setData("text/plain", t);
      const target = document.activeElement as HTMLTextAreaElement;
      target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);
  /** Two frames: whatever an event set in motion has been drawn. */
  const settled = (stub: StubPage) =>
    stub.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const caret = (stub: StubPage) =>
    box(stub).evaluate((el: HTMLTextAreaElement) => [el.selectionStart, el.selectionEnd]);

  it("pastes no second copy of a link the clipboard watcher put there first", async () => {
    const stub = await open();
    const field = box(stub);
    await field.fill("https://x.com/a\n");
    await stub.emit("clipboard://urls", ["https://youtu.be/b"]);
    await eventually(() => field.inputValue()).toBe("https://x.com/a\nhttps://youtu.be/b\n");
    await field.focus();
    await pasteText(stub, "https://youtu.be/b");
    await settled(stub);
    expect(await field.inputValue()).toBe("https://x.com/a\nhttps://youtu.be/b\n");
    // Of a paste of several lines only the new ones go in, where the caret is.
    await pasteText(stub, "https://www.youtube.com/watch?v=b\nhttps://vimeo.com/1");
    await eventually(() => field.inputValue()).toBe("https://x.com/a\nhttps://youtu.be/b\nhttps://vimeo.com/1");
  });

  it("leaves the text and the caret alone when the watcher announces a link the box holds", async () => {
    const stub = await open();
    const field = box(stub);
    await field.fill("https://youtu.be/b\nlofi");
    await field.evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(3, 3));
    await stub.emit("clipboard://urls", ["https://www.youtube.com/watch?v=b"]);
    await settled(stub);
    expect(await field.inputValue()).toBe("https://youtu.be/b\nlofi");
    expect(await caret(stub)).toEqual([3, 3]);
  });
});

describe("drags", () => {
  it("never turns a press on a finished card's handle into opening its file", async () => {
    const stub = await queueView([
      job("a", { status: "completed", outputPath: "/d/a.mp4" }),
      job("b", { status: "completed", outputPath: "/d/b.mp4" }),
    ]);
    const page = stub.page;
    const grip = (await handleOf(stub, "a").boundingBox())!;
    const a = (await card(stub, "a").boundingBox())!;
    // Released elsewhere on the same card.
    await page.mouse.move(grip.x + 5, grip.y + 5);
    await page.mouse.down();
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2, { steps: 3 });
    await page.mouse.up();
    // Dragged over the other card and released there.
    await page.mouse.move(grip.x + 5, grip.y + 5);
    await page.mouse.down();
    const b = (await card(stub, "b").boundingBox())!;
    await page.mouse.move(b.x + b.width / 2, b.y + b.height * 0.8, { steps: 5 });
    await page.mouse.up();
    await eventually(async () => (await argsOf(stub, "reorder_queue")).length).toBe(1);
    expect(await argsOf(stub, "open_file")).toEqual([]);
    // A plain click on the card still opens it.
    await card(stub, "b").click({ position: { x: a.width / 2, y: 10 } });
    await eventually(() => argsOf(stub, "open_file")).toEqual([{ path: "/d/b.mp4" }]);
  });

  it("moves a short card past a taller one once, when the pointer crosses the taller one's middle", async () => {
    const stub = await queueView([
      job("a"),
      job("b", { status: "failed", error: "HTTP Error 403", technicalDetails: Array.from({ length: 12 }, (_, i) => `line ${i}`).join("\n") }),
    ]);
    const page = stub.page;
    await card(stub, "b").getByRole("button", { name: "View technical details" }).click();
    const heightOf = async (id: string) => (await card(stub, id).boundingBox())!.height;
    await eventually(async () => (await heightOf("b")) / (await heightOf("a"))).toBeGreaterThan(1.8);
    const b = (await card(stub, "b").boundingBox())!;
    const grip = (await handleOf(stub, "a").boundingBox())!;
    await page.mouse.move(grip.x + 5, grip.y + 5);
    await page.mouse.down();
    // Into the tall card's upper half: not yet.
    await page.mouse.move(grip.x + 5, b.y + b.height * 0.3, { steps: 4 });
    expect(await argsOf(stub, "reorder_queue")).toEqual([]);
    // Past its middle, then ten moves that stay there.
    await page.mouse.move(grip.x + 5, b.y + b.height * 0.7, { steps: 4 });
    for (let i = 0; i < 10; i++) await page.mouse.move(grip.x + 5 + (i % 2), b.y + b.height * 0.7 + i);
    await page.mouse.up();
    await eventually(() => argsOf(stub, "reorder_queue")).toEqual([{ ids: ["b", "a"] }]);
  });

  it("moves a row of the grouped selection list only within its own playlist", async () => {
    const videos = [
      video("a1", { playlistId: "P1", playlistTitle: "One", playlistIndex: 1 }),
      video("a2", { playlistId: "P1", playlistTitle: "One", playlistIndex: 2 }),
      video("b1", { playlistId: "P2", playlistTitle: "Two", playlistIndex: 1 }),
      video("b2", { playlistId: "P2", playlistTitle: "Two", playlistIndex: 2 }),
    ];
    // Tall enough for the list to show all four rows: every press lands on a handle the
    // user could see, never on the footer under a clipped list.
    const stub = await open({
      answers: { analyze_urls: analysis(videos), start_downloads: { value: [] }, get_queue: { value: [] } },
      viewport: { width: 860, height: 900 },
    });
    const page = stub.page;
    await analyze(stub, "https://www.youtube.com/playlist?list=P1");
    const row = (id: string) => page.locator(`[data-video="${id}"]`);
    await row("b2").waitFor();
    const order = () =>
      page.locator("[data-video]").evaluateAll((els) =>
        els
          .map((e) => [e.getAttribute("data-video"), e.getBoundingClientRect().top] as const)
          .sort((x, y) => x[1] - y[1])
          .map((x) => x[0]),
      );
    const drag = async (id: string, over: string) => {
      const handle = row(id).getByRole("button", { name: "Drag to reorder" });
      await handle.scrollIntoViewIfNeeded();
      const grip = (await handle.boundingBox())!;
      const target = (await row(over).boundingBox())!;
      // The press point is the handle itself, not whatever lies over it.
      expect(
        await handle.evaluate((el, [x, y]) => el.contains(document.elementFromPoint(x, y)), [grip.x + 4, grip.y + 4]),
      ).toBe(true);
      await page.mouse.move(grip.x + 4, grip.y + 4);
      await page.mouse.down();
      // Past the target's middle, from the side the dragged row comes from.
      const y = target.y + target.height * (target.y > grip.y ? 0.75 : 0.25);
      await page.mouse.move(grip.x + 4, y, { steps: 6 });
      for (let i = 0; i < 4; i++) await page.mouse.move(grip.x + 4, y + i);
      await page.mouse.up();
    };
    const settled = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // Across the playlists, either way: nothing moves.
    await drag("a2", "b1");
    await settled();
    expect(await order()).toEqual(["a1", "a2", "b1", "b2"]);
    await drag("b1", "a2");
    await settled();
    expect(await order()).toEqual(["a1", "a2", "b1", "b2"]);
    expect(await argsOf(stub, "reorder_queue")).toEqual([]);
    // Within one: the row moves.
    await drag("a1", "a2");
    await eventually(order).toEqual(["a2", "a1", "b1", "b2"]);
    await page.getByRole("button", { name: "Select All" }).click();
    await page.getByRole("button", { name: /^DOWNLOAD/ }).click();
    await eventually(async () => ((await argsOf(stub, "start_downloads"))[0] as { payload: { videos: Array<{ id: string }> } } | undefined)?.payload.videos.map((v) => v.id)).toEqual([
      "a2",
      "a1",
      "b1",
      "b2",
    ]);
  });
});

describe("a queue of hundreds of jobs", () => {
  // Most wait; some download, with and without a known size, and some failed with details.
  const tasks = Array.from({ length: 300 }, (_, i) => {
    if (i % 50 === 1) return job(`q${i}`, { status: "downloading", progress: 40, totalBytes: i % 100 === 1 ? 1_000_000 : null });
    if (i % 70 === 3) return job(`q${i}`, { status: "failed", error: "HTTP Error 403", technicalDetails: "line 1\nline 2" });
    return job(`q${i}`);
  });
  const pane = (stub: StubPage) => stub.page.locator('[data-pane="main"]');
  const drawn = (stub: StubPage) => stub.page.locator("[data-task]").count();
  const scrollTo = (stub: StubPage, top: number) => pane(stub).evaluate((el, at) => el.scrollTo(0, at), top);
  /** The card at the pane's middle (or just under it, past the space between two cards), once drawn. */
  const cardInView = (stub: StubPage) =>
    pane(stub).evaluate((el) => {
      const box = el.getBoundingClientRect();
      const at = (y: number) => document.elementFromPoint(box.left + box.width / 2, y)?.closest("[data-task]")?.getAttribute("data-task");
      const middle = box.top + box.height / 2;
      return at(middle) ?? at(middle + 12) ?? null;
    });
  const sent = async (stub: StubPage) => ((await argsOf(stub, "reorder_queue")) as Array<{ ids: string[] }>).at(-1)?.ids;

  async function longQueue() {
    const stub = await open({ answers: { get_queue: { value: tasks } } });
    await nav(stub, "downloads").click();
    await card(stub, "q0").waitFor();
    return stub;
  }

  it("draws the first cards, then those the pane scrolls to, over the whole queue's height", async () => {
    const stub = await longQueue();
    expect(await drawn(stub)).toBeLessThan(tasks.length);
    const height = await pane(stub).evaluate((el) => el.scrollHeight);
    // Through the queue a pane at a time: each place shows its cards, in queue order.
    const view = await pane(stub).evaluate((el) => el.clientHeight);
    for (let top = 0; top < height; top += view) {
      await scrollTo(stub, top);
      await eventually(() => cardInView(stub)).not.toBeNull();
    }
    await eventually(() => drawn(stub)).toBe(tasks.length);
    const order = await stub.page.locator("[data-task]").evaluateAll((els) => els.map((e) => e.getAttribute("data-task")));
    expect(order).toEqual(tasks.map((t) => t.id));
    // The room kept for cards not yet drawn was theirs: the height has not changed.
    expect(Math.abs((await pane(stub).evaluate((el) => el.scrollHeight)) - height)).toBeLessThanOrEqual(1);
  });

  it("drags a card to a place scrolled to while dragging", async () => {
    const stub = await longQueue();
    const page = stub.page;
    const grip = (await handleOf(stub, "q0").boundingBox())!;
    await page.mouse.move(grip.x + 5, grip.y + 5);
    await page.mouse.down();
    // The wheel scrolls the pane under the pointer far down the queue.
    for (let i = 0; i < 10; i++) await page.mouse.wheel(0, 3000);
    // Once the pane has stopped scrolling.
    let last = -1;
    await eventually(async () => {
      const top = await pane(stub).evaluate((el) => el.scrollTop);
      const still = top === last;
      last = top;
      return still && top > 20_000;
    }).toBe(true);
    await eventually(() => cardInView(stub)).not.toBeNull();
    const box = (await card(stub, (await cardInView(stub))!).boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height - 5;
    await page.mouse.move(x, y, { steps: 3 });
    await page.mouse.up();
    // The card is where it was let go, far down the queue, and the core was told.
    await eventually(async () => {
      const q0 = (await card(stub, "q0").boundingBox())!;
      return Math.abs(q0.y + q0.height / 2 - y) < q0.height * 1.5;
    }).toBe(true);
    await eventually(async () => (await sent(stub))?.indexOf("q0") ?? 0).toBeGreaterThan(150);
  });

  it("moves a card with the keys past the cards drawn from the start, keeping the focus on it", async () => {
    const stub = await longQueue();
    // The last of the cards drawn from the start (DownloadsPage's FIRST_DRAWN).
    const first = 80;
    const last = `q${first - 1}`;
    await handleOf(stub, last).focus();
    await stub.page.keyboard.press("ArrowDown");
    await stub.page.keyboard.press("ArrowDown");
    await eventually(async () => (await sent(stub))?.indexOf(last)).toBe(first + 1);
    await eventually(() => stub.page.evaluate(() => document.activeElement?.closest("[data-task]")?.getAttribute("data-task"))).toBe(last);
  });
});

describe("overlays stay clear", () => {
  const overlap = (a: DOMRect | { x: number; y: number; width: number; height: number }, b: typeof a) =>
    a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

  it("puts the toast where it covers no control and inside the window", async () => {
    const stub = await queueView([job("a", { status: "failed", error: "x" }), job("b")], { width: 860, height: 560 });
    const page = stub.page;
    await stub.emit("app://notice", { title: "Saved", body: "A longer line of notice text that wraps onto a second line in the toast." });
    const toast = page.locator("[data-toast]");
    await toast.waitFor();
    await eventually(async () => {
      const box = (await toast.boundingBox())!;
      const controls = await page
        .locator("button, a[href], input, select, textarea")
        .evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON() as DOMRect).filter((r) => r.width > 0));
      const inside = box.x >= 0 && box.y >= 0 && box.x + box.width <= 860 && box.y + box.height <= 560;
      return inside && controls.every((r) => !overlap(box, r));
    }).toBe(true);
  });

  it("opens the actions menu next to its button near the window's bottom, whatever its length", async () => {
    const tasks = Array.from({ length: 8 }, (_, i) => job(`t${i}`));
    const stub = await queueView(tasks, { width: 860, height: 560 });
    const page = stub.page;
    const last = card(stub, "t7");
    await last.scrollIntoViewIfNeeded();
    const button = last.getByRole("button", { name: "Actions" });
    await button.click();
    const menu = page.getByRole("menu");
    await menu.waitFor();
    // The menu is placed once it has been measured, which may be after it first shows.
    await eventually(async () => {
      const m = (await menu.boundingBox())!;
      const b = (await button.boundingBox())!;
      return { above: m.y + m.height <= b.y, close: b.y - (m.y + m.height) <= 8, inside: m.y >= 8 };
    }).toEqual({ above: true, close: true, inside: true });
  });
});

describe("overlays", () => {
  it("show in a layer of their own: the menu, a dialog and the toast add nothing to the page under them", async () => {
    const missing = { installed: false, version: null, path: null };
    const stub = await open({
      answers: {
        get_queue: { value: [job("a"), job("b")] },
        get_binary_versions: { value: { ...DEFAULT_VERSIONS, ffprobe: missing } },
        get_diagnostics: { value: report({ ffprobe: missing }) },
      },
    });
    const page = stub.page;
    await nav(stub, "downloads").click();
    await card(stub, "b").waitFor();
    // A thumbnail that fails to load gives way to its box, whenever its request is turned
    // down; that is the cards' own change, so it is over before the watch begins.
    await eventually(() => page.locator("[data-task] img").count()).toBe(0);
    // Every element added or taken out from here on, outside the overlays' layer.
    await page.evaluate(() => {
      const moved: string[] = [];
      const layer = document.querySelector("body > [data-overlays]");
      new MutationObserver((records) => {
        for (const r of records) {
          if (layer?.contains(r.target)) continue;
          for (const node of [...r.addedNodes, ...r.removedNodes]) {
            if (node instanceof Element) moved.push(node.getAttribute("role") ?? node.tagName);
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
      (window as unknown as { moved: string[] }).moved = moved;
    });
    const moved = () => page.evaluate(() => (window as unknown as { moved: string[] }).moved);
    const inLayer = (selector: string) =>
      page.evaluate((s) => [...document.querySelectorAll(s)].every((el) => el.closest("body > [data-overlays]") !== null), selector);
    // Drawn in the layer's flow, adding no layer of the engine's own: neither positioned, nor
    // stacked by a z-index, nor clipped.
    const inFlow = (selector: string) =>
      page.evaluate((s) => {
        const layer = document.querySelector("body > [data-overlays]")!;
        return [...document.querySelectorAll(s)].map((el) => {
          let top = el;
          while (top.parentElement !== layer) top = top.parentElement!;
          const { position, zIndex, overflow } = getComputedStyle(top);
          return { position, zIndex, overflow };
        });
      }, selector);
    const flowing = [{ position: "static", zIndex: "auto", overflow: "visible" }];

    await card(stub, "a").getByRole("button", { name: "Actions" }).click();
    await page.getByRole("menu").waitFor();
    expect(await inLayer('[role="menu"]')).toBe(true);
    expect(await inFlow('[role="menu"]')).toEqual(flowing);
    await page.keyboard.press("Escape");
    await eventually(() => page.getByRole("menu").count()).toBe(0);

    await page.getByRole("button", { name: "Open Diagnostics" }).click();
    await page.getByRole("dialog").waitFor();
    expect(await inLayer('[role="dialog"]')).toBe(true);
    expect(await inFlow('[role="dialog"]')).toEqual(flowing);
    // Its few rows fit: its body is no scroller.
    expect(await page.locator('[role="dialog"] > div').evaluate((el) => getComputedStyle(el).overflowY)).toBe("visible");
    await eventually(async () => (await commands(stub)).filter((c) => c === "get_diagnostics").length).toBe(1);
    await page.keyboard.press("Escape");
    await eventually(() => page.getByRole("dialog").count()).toBe(0);

    await stub.emit("app://notice", { title: "Saved", body: "The settings were saved." });
    await page.locator("[data-toast]").waitFor();
    expect(await inLayer("[data-toast]")).toBe(true);
    expect(await inFlow("[data-toast]")).toEqual(flowing);
    expect(await moved()).toEqual([]);
  });
});

describe("a dialog taller than the window", () => {
  it("scrolls its body to its last row", async () => {
    const stub = await open({ viewport: { width: 740, height: 360 } });
    const page = stub.page;
    const playlist = watched("PL1", { title: "Lo-fi" });
    const videos = Array.from({ length: 20 }, (_, i) => video(`n${i}`, { title: `New ${i}` }));
    await eventually(() => stub.emit("watch://new", { playlist, videos, autoQueued: false })).toBe(1);
    const body = page.getByRole("dialog", { name: "New videos" }).locator("> div");
    await eventually(() => body.evaluate((el) => getComputedStyle(el).overflowY)).toBe("auto");
    // Scrolled to its end, the body shows the end of what it holds, inside the window.
    await body.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await eventually(() =>
      body.evaluate((el) => {
        const end = el.lastElementChild!;
        const box = el.getBoundingClientRect();
        const row = end.getBoundingClientRect();
        return { scrolls: el.scrollHeight > el.clientHeight, shown: row.bottom <= box.bottom + 1 && row.bottom > box.top, inside: box.bottom <= innerHeight };
      }),
    ).toEqual({ scrolls: true, shown: true, inside: true });
  });
});

describe("card and dialog texts", () => {
  it("names the site, not YouTube, for a download without an uploader", async () => {
    const stub = await queueView([
      job("v", { uploader: null, url: "https://vimeo.com/123", videoId: "123" }),
      job("y", { uploader: null }),
      job("s", { uploader: "Someone" }),
    ]);
    await eventually(() => card(stub, "v").innerText()).not.toContain("YouTube");
    await eventually(() => card(stub, "v").innerText()).toContain("Vimeo");
    await eventually(() => card(stub, "y").innerText()).toContain("YouTube");
    await eventually(() => card(stub, "s").innerText()).toContain("Someone");
  });

  it("says processing, not merging, while a sound-only download is post-processed", async () => {
    const stub = await queueView([job("m", { format: "mp3", status: "downloading" }), job("v", { status: "downloading" })]);
    for (const id of ["m", "v"]) {
      await stub.emit("download://status", { taskId: id, status: "merging", error: null, technicalDetails: null, outputPath: null, progress: 96, errorKind: null });
    }
    await card(stub, "v").getByText("Merging audio and video...").waitFor();
    await card(stub, "m").getByText("Processing...").waitFor();
    expect(await card(stub, "m").getByText("Merging audio and video...").count()).toBe(0);
  });

  it.each([
    ["en", "1 video selected", "2 videos selected", "1 video"],
    ["pt", "1 vídeo selecionado", "2 vídeos selecionados", "1 vídeo"],
  ])("counts one video in the singular (%s)", async (language, one, two, group) => {
    const videos = [
      video("a", { playlistId: "P1", playlistTitle: "One", playlistIndex: 1 }),
      video("b", { playlistId: "P2", playlistTitle: "Two", playlistIndex: 1 }),
      video("c", { playlistId: "P2", playlistTitle: "Two", playlistIndex: 2 }),
    ];
    const stub = await open({
      answers: { get_settings: { value: { ...DEFAULT_SETTINGS, language } }, analyze_urls: analysis(videos) },
    });
    const page = stub.page;
    // Enter analyses in either language.
    await page.locator("textarea").fill("https://www.youtube.com/playlist?list=P1");
    await page.locator("textarea").press("Enter");
    const row = (id: string) => page.locator(`[data-video="${id}"]`).getByRole("checkbox");
    await page.getByRole("button", { name: language === "en" ? "Clear All" : "Limpar tudo" }).click();
    await row("a").check();
    await page.getByText(one, { exact: false }).first().waitFor();
    const header = await page.locator('header:has-text("One")').innerText();
    expect(header).toContain(group);
    expect(header).not.toContain(`${group}s`);
    await row("b").check();
    await page.getByText(two, { exact: false }).first().waitFor();
  });
});
