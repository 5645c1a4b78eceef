import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, DEFAULT_VERSIONS, type OpenOptions, type StubPage } from "./harness";
import { eventually, pageSuite } from "./suite";
import type { StubCall } from "./ipcStub";
import type { DownloadJob } from "../src/bridge";
import { example } from "../src/test/records";


const T0 = new Date("2026-03-02T10:00:00Z").getTime();

/** Opens the page with the fake clock and waits for the shell (or the given selector). */
const { open } = pageSuite({ clock: T0, ready: "nav" });

/** Waits for a condition, with room for a machine busy with other builds. */
const commands = async (stub: StubPage) => (await stub.calls()).map((c) => c.cmd);
const callsOf = async (stub: StubPage, cmd: string): Promise<StubCall[]> =>
  (await stub.calls()).filter((c) => c.cmd === cmd);
/**
 * Lets answered promises and the render they cause run, without moving the clock: the page's
 * scheduler renders in a message task queued before this one's, which the fake clock leaves
 * alone, and a render's effects run in the next such task.
 */
const settle = (stub: StubPage) =>
  stub.page.evaluate(async () => {
    const task = () =>
      new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
    await task();
    await task();
  });

function job(id: string, extra: Partial<DownloadJob> = {}): DownloadJob {
  return {
    ...example("DownloadJob"),
    id,
    videoId: `vid-${id}`,
    url: `https://www.youtube.com/watch?v=${id}`,
    title: `Video ${id}`,
    duration: 60,
    status: "downloading",
    progress: 10,
    speed: 2048,
    eta: 30,
    downloadedBytes: 100,
    totalBytes: 1000,
    ...extra,
  };
}

const statusEvent = (taskId: string, extra: Record<string, unknown>) => ({
  taskId,
  status: "downloading",
  error: null,
  technicalDetails: null,
  outputPath: null,
  progress: 0,
  errorKind: null,
  ...extra,
});

const nav = (stub: StubPage, view: string) => stub.page.locator(`nav button[data-view="${view}"]`);

describe("start-up", () => {
  it("shows only the product name until the settings arrive, then loads in order", async () => {
    const stub = await open({ answers: { get_settings: { value: DEFAULT_SETTINGS, hold: true } }, ready: "[data-loading]" });
    const page = stub.page;
    await eventually(() => page.locator("#root").innerText()).toBe("Halvexa");
    expect(await page.locator("nav").count()).toBe(0);
    expect(await commands(stub)).not.toContain("get_queue");

    await stub.release("get_settings");
    await page.locator("nav").waitFor();
    const order = async () => (await commands(stub)).filter((c) => !c.startsWith("plugin:") && !c.includes("deep_link"));
    await eventually(order).toEqual([
      "get_settings",
      "get_queue",
      "get_binary_versions",
      "list_watched_playlists",
      "list_schedules",
      "get_watch_paused",
      "get_download_stats",
      "app_check_update",
    ]);
    await eventually(() => page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.lang])).toEqual([
      "dark",
      "en",
    ]);
  });

  it("subscribes to the nine events, then peeks at the pending deep links", async () => {
    const stub = await open();
    await eventually(() => commands(stub)).toContain("peek_deep_link_results");
    const listened = (await stub.calls()).filter((c) => c.cmd === "plugin:event|listen").map((c) => (c.args as { event: string }).event);
    expect(listened).toEqual([
      "download://progress",
      "download://status",
      "watch://new",
      "clipboard://urls",
      "schedule://updated",
      "app://notice",
      "downloads://queued",
      "app-update://progress",
      "deeplink://result",
    ]);
    const cmds = await commands(stub);
    expect(cmds.indexOf("peek_deep_link_results")).toBeGreaterThan(cmds.lastIndexOf("plugin:event|listen"));
  });

  it("shows a failed start with its error and starts again on Retry", async () => {
    const stub = await open({
      answers: { get_settings: { error: "File system error: permission denied" } },
      ready: "[data-loading] button",
    });
    const page = stub.page;
    await eventually(() => page.getByRole("alert").innerText()).toBe("File system error: permission denied");
    expect(await page.locator("nav").count()).toBe(0);
    await stub.answer("get_settings", { value: { ...DEFAULT_SETTINGS, language: "pt" } });
    await page.getByRole("button", { name: "Retry" }).click();
    await page.locator("nav").waitFor();
    await eventually(() => page.getByRole("alert").count()).toBe(0);
    await eventually(() => page.evaluate(() => document.documentElement.lang)).toBe("pt");
    await eventually(() => nav(stub, "home").innerText()).toBe("Início");
  });

  it("shows a failed queue read under the paste box once the settings are there", async () => {
    const stub = await open({ answers: { get_queue: { error: "Application error." } } });
    await eventually(() => stub.page.getByRole("alert").innerText()).toBe("Application error.");
  });

  it("installs yt-dlp when it is missing and keeps the first answer when that fails", async () => {
    const missing = { ...DEFAULT_VERSIONS, ytdlp: { installed: false, version: null, path: null } };
    const stub = await open({
      answers: { get_binary_versions: { value: missing }, update_ytdlp: { error: "offline" } },
    });
    await eventually(() => commands(stub)).toContain("update_ytdlp");
    await nav(stub, "downloads").click();
    await stub.page.getByText("Required component unavailable").waitFor();
  });

  it("keeps listening when one subscription cannot start", async () => {
    const stub = await open({
      refuseListen: ["download://progress", "app://notice"],
      answers: { get_queue: { value: [job("a")] } },
    });
    await eventually(() => commands(stub)).toContain("peek_deep_link_results");
    await stub.emit("download://status", statusEvent("a", { status: "paused", progress: 10 }));
    await nav(stub, "downloads").click();
    await eventually(() => stub.page.getAttribute('[data-task="a"]', "data-status")).toBe("paused");
  });
});

describe("events", () => {
  async function downloads(extra: OpenOptions["answers"] = {}) {
    const stub = await open({
      answers: {
        get_queue: { value: [job("a", { outputPath: "/v/a.mp4", error: "slow" }), job("b")] },
        ...extra,
      },
    });
    await nav(stub, "downloads").click();
    await stub.page.locator('[data-task="a"]').waitFor();
    return stub;
  }
  const field = (stub: StubPage, id: string, name: string) =>
    stub.page.locator(`[data-task="${id}"] [data-field="${name}"]`);

  it("folds progress and status into the task with that id", async () => {
    const stub = await downloads();
    await eventually(() => field(stub, "a", "speed").innerText()).toBe("2.00 KB/s");
    await stub.emit("download://progress", {
      taskId: "a",
      status: "downloading",
      progress: 42,
      downloadedBytes: 420,
      totalBytes: 1000,
      speed: null,
      eta: null,
      filename: "a.mp4",
    });
    await eventually(() => field(stub, "a", "progress").innerText()).toBe("42%");
    await eventually(() => field(stub, "a", "speed").innerText()).toBe("\u2014");

    await stub.emit("download://status", statusEvent("a", { status: "merging", progress: 99 }));
    await eventually(() => stub.page.getAttribute('[data-task="a"]', "data-status")).toBe("merging");
    expect(await stub.page.getAttribute('[data-task="a"]', "data-output")).toBe("/v/a.mp4");
    expect(await field(stub, "a", "error").count()).toBe(0);
    await eventually(() => field(stub, "b", "progress").innerText()).toBe("10%");
  });

  it("changes nothing for an unknown id", async () => {
    const stub = await downloads();
    // A thumbnail that cannot load is swapped for its placeholder, and the first rows can show
    // before the page's other first answers are in: compare against the list once every image
    // has loaded or failed and it has stopped changing on its own.
    await eventually(() =>
      stub.page.evaluate(() => [...document.querySelectorAll("ul img")].every((i) => (i as HTMLImageElement).complete)),
    ).toBe(true);
    const list = () => stub.page.locator("ul").innerHTML();
    let before = "";
    for (let now = await list(); now !== before; now = await list()) {
      before = now;
      await settle(stub);
    }
    await stub.emit("download://status", statusEvent("zzz", { status: "failed", error: "x" }));
    await stub.emit("download://progress", {
      taskId: "zzz",
      status: "downloading",
      progress: 1,
      downloadedBytes: 1,
      totalBytes: 1,
      speed: 1,
      eta: 1,
      filename: null,
    });
    await settle(stub);
    expect(await stub.page.locator("ul").innerHTML()).toBe(before);
  });

  it("refreshes the stats when a download completes, whatever its id", async () => {
    const stub = await downloads();
    const before = (await callsOf(stub, "get_download_stats")).length;
    await stub.emit("download://status", statusEvent("a", { status: "completed", progress: 100 }));
    await stub.emit("download://status", statusEvent("unknown", { status: "completed", progress: 100 }));
    await eventually(async () => (await callsOf(stub, "get_download_stats")).length).toBe(before + 2);
  });

  it("refreshes the queue and lists after the core's notices of change", async () => {
    const stub = await open();
    const count = async (cmd: string) => (await callsOf(stub, cmd)).length;
    const queue = await count("get_queue");
    await stub.emit("downloads://queued", 2);
    await stub.emit("schedule://updated", null);
    await eventually(() => count("get_queue")).toBe(queue + 2);
    await eventually(() => count("list_schedules")).toBe(2);
  });

  it("merges offered clipboard links into the paste box, ready for the next line", async () => {
    const stub = await open();
    const box = stub.page.locator("textarea");
    await stub.emit("clipboard://urls", ["https://vimeo.com/123", "https://example.com/x"]);
    await eventually(() => box.inputValue()).toBe("https://vimeo.com/123\n");
    // What the user types next (or pastes with Ctrl+V) is a line of its own.
    await box.focus();
    await stub.page.keyboard.press("Control+End");
    await box.pressSequentially("https://vimeo.com/9");
    await eventually(() => box.inputValue()).toBe("https://vimeo.com/123\nhttps://vimeo.com/9");
  });
});

describe("automatic yt-dlp update", () => {
  // A failed download's status as the core sends it: the message and the failure's kind.
  const failed = (id: string, error: string, errorKind: string) =>
    statusEvent(id, { status: "failed", error, technicalDetails: "trace", errorKind });
  const rejected = (id: string) => failed(id, "YouTube temporarily rejected the request", "rejected");

  it("starts one check for two failures in one second, and waits 15 minutes for the next", async () => {
    const stub = await open();
    const checks = async () => (await callsOf(stub, "check_ytdlp_update")).length;
    await stub.emit("download://status", rejected("a"));
    await stub.page.clock.runFor(500);
    await stub.emit("download://status", rejected("b"));
    await settle(stub);
    await eventually(checks).toBe(1);

    await stub.page.clock.fastForward("10:00");
    await stub.emit("download://status", failed("c", "The download could not be completed.", "unknown"));
    await settle(stub);
    expect(await checks()).toBe(1);

    await stub.page.clock.fastForward("06:00");
    await stub.emit("download://status", failed("d", "yt-dlp needs to be updated", "outdated_ytdlp"));
    await eventually(checks).toBe(2);
    expect(await commands(stub)).not.toContain("update_ytdlp");
  });

  it("never starts for a failure whose kind no update mends", async () => {
    const stub = await open();
    await stub.emit("download://status", failed("a", "Private video", "private_video"));
    await stub.emit("download://status", failed("b", "HTTP Error 403: yt-dlp needs to be updated", "network"));
    await stub.emit("download://status", statusEvent("a", { status: "failed", error: null, technicalDetails: null }));
    await settle(stub);
    await stub.page.clock.runFor(100);
    expect(await commands(stub)).not.toContain("check_ytdlp_update");
  });

  it("checks after an analysis that failed without a word, not after one that said why", async () => {
    const why =
      "The browser chosen for cookies, firefox, is not installed or has no profile here. Choose another browser in Settings, or turn browser cookies off.";
    const stub = await open({ answers: { analyze_urls: { error: why } } });
    const box = stub.page.getByRole("textbox", { name: /Paste a link/ });
    await box.fill("https://youtu.be/a");
    await box.press("Enter");
    await eventually(() => stub.page.getByRole("alert").innerText()).toBe(why);
    await settle(stub);
    expect(await commands(stub)).not.toContain("check_ytdlp_update");

    await stub.answer("analyze_urls", { error: { code: 3 } });
    await box.press("Enter");
    await eventually(() => stub.page.getByRole("alert").innerText()).toBe("Could not analyze the provided URLs.");
    await eventually(async () => (await callsOf(stub, "check_ytdlp_update")).length).toBe(1);
  });

  it("updates, tells the user, and requeues the failed downloads", async () => {
    const stub = await open({
      answers: {
        get_queue: { value: [job("a", { status: "failed", error: "HTTP Error 403" }), job("b")] },
        check_ytdlp_update: { value: { current: "1", latest: "2025.10.22", updateAvailable: true, releaseUrl: null } },
        update_ytdlp: { value: "2025.10.22" },
      },
    });
    await stub.emit("download://status", rejected("zzz"));
    const dialog = stub.page.getByRole("dialog", { name: "yt-dlp updated" });
    await dialog.waitFor();
    await eventually(() => dialog.innerText()).toContain("yt-dlp was updated to 2025.10.22 so the app can keep up with YouTube changes.");
    await eventually(() => commands(stub)).toContain("retry_failed");
    await dialog.getByRole("button", { name: "Close" }).last().click();
    await nav(stub, "downloads").click();
    await eventually(() => stub.page.getAttribute('[data-task="a"]', "data-status")).toBe("queued");
    // One success per run.
    await stub.page.clock.fastForward("20:00");
    await stub.emit("download://status", rejected("b"));
    await settle(stub);
    expect((await callsOf(stub, "check_ytdlp_update")).length).toBe(1);
  });
});

describe("deep links", () => {
  const accepted = (id: number, url = `https://www.youtube.com/watch?v=vid${id}`) => ({ id, accepted: true, url, reason: null });

  it("holds a link that comes before the settings and shows it once", async () => {
    const stub = await open({
      answers: {
        get_settings: { value: DEFAULT_SETTINGS, hold: true },
        peek_deep_link_results: { value: [accepted(1)] },
      },
      ready: "[data-loading]",
    });
    await eventually(() => commands(stub)).toContain("peek_deep_link_results");
    await stub.emit("deeplink://result", accepted(1));
    await stub.page.clock.runFor(60);
    // Acknowledged before it is shown, and only once.
    expect((await callsOf(stub, "ack_deep_link_results")).map((c) => c.args)).toEqual([{ ids: [1] }]);
    await stub.release("get_settings");
    await stub.page.locator("textarea").waitFor();
    await eventually(() => stub.page.locator("textarea").inputValue()).toBe("https://www.youtube.com/watch?v=vid1\n");
    await eventually(() => stub.page.locator("[data-toast]").innerText()).toContain("Link from the browser");
  });

  it("acknowledges a burst with one call 50 ms after the last", async () => {
    const stub = await open();
    await eventually(() => commands(stub)).toContain("peek_deep_link_results");
    await stub.emit("deeplink://result", accepted(5));
    await stub.page.clock.runFor(10);
    await stub.emit("deeplink://result", accepted(6));
    await stub.page.clock.runFor(10);
    await stub.emit("deeplink://result", accepted(7));
    await stub.page.clock.runFor(49);
    expect(await callsOf(stub, "ack_deep_link_results")).toEqual([]);
    await stub.page.clock.runFor(1);
    expect((await callsOf(stub, "ack_deep_link_results")).map((c) => c.args)).toEqual([{ ids: [5, 6, 7] }]);
    await eventually(async () => (await stub.page.locator("textarea").inputValue()).trimEnd().split("\n")).toHaveLength(3);
  });

  it("returns home, shows a refused link's reason and ignores a repeated id", async () => {
    const stub = await open();
    await nav(stub, "tools").click();
    await stub.emit("deeplink://result", { id: 9, accepted: false, url: "https://udemy.com/x", reason: "blocked" });
    const alert = stub.page.getByRole("alert");
    await alert.waitFor();
    const text = await alert.innerText();
    expect(await stub.page.locator('[data-pane="main"]').getAttribute("data-view")).toBe("home");
    await stub.page.locator("textarea").fill("kept");
    await stub.emit("deeplink://result", accepted(9));
    await settle(stub);
    expect(await stub.page.locator("textarea").inputValue()).toBe("kept");
    await eventually(() => alert.innerText()).toBe(text);
  });
});

describe("toasts", () => {
  it("replaces the toast shown and clears each one 4 s after it came", async () => {
    const stub = await open();
    const toast = stub.page.locator("[data-toast]");
    // Each toast's timer starts in the effects of the render that draws it, which run in a
    // task after the drawing.
    await stub.emit("app://notice", { title: "First", body: "one" });
    await toast.waitFor();
    await settle(stub);
    await stub.page.clock.runFor(3000);
    await stub.emit("app://notice", { title: "Second", body: "two" });
    await eventually(() => toast.innerText()).toBe("Second\ntwo");
    await settle(stub);
    await stub.page.clock.runFor(3000);
    expect(await toast.count()).toBe(1);
    await stub.page.clock.runFor(1000);
    await eventually(() => toast.count()).toBe(0);
  });

  it("renders outside text as text, never as markup", async () => {
    const stub = await open();
    const markup = '<img src=x onerror="window.__ran=1"><b>bold</b>';
    await stub.emit("app://notice", { title: markup, body: "x".repeat(400) });
    const toast = stub.page.locator("[data-toast]");
    await toast.waitFor();
    expect(await toast.locator("img, b").count()).toBe(0);
    await eventually(() => toast.innerText()).toContain(markup);
    const viewport = stub.page.viewportSize()!;
    await eventually(async () => {
      const box = (await toast.boundingBox())!;
      return box.x + box.width;
    }).toBeLessThanOrEqual(viewport.width);
  });
});

describe("navigation", () => {
  it("reaches every view from the sidebar, each loading its data", async () => {
    const stub = await open({
      answers: {
        get_history: { value: [{ id: "h1", title: "Old one", url: "https://youtu.be/x", date: "2026-03-01T09:15:42.123+01:00", status: "completed", filePath: null, thumbnail: null }] },
      },
    });
    const page = stub.page;
    await eventually(() => commands(stub)).toContain("app_check_update");
    const cases: Array<[string, string, string[]]> = [
      ["downloads", "Downloads", []],
      ["history", "History", ["get_history"]],
      ["schedule", "Schedules", ["list_schedules"]],
      ["watch", "Watched playlists", ["list_watched_playlists", "get_watch_paused"]],
      ["tools", "Tools", ["plugin:event|listen", "ffmpeg_list_jobs"]],
      ["settings", "Settings", ["plugin:event|unlisten"]],
      ["about", "About", []],
      ["home", "Paste a link", ["get_download_stats"]],
    ];
    for (const [view, heading, loads] of cases) {
      const before = (await stub.calls()).length;
      await nav(stub, view).click();
      await page.getByRole("heading", { name: heading, exact: true }).first().waitFor();
      await eventually(() => nav(stub, view).getAttribute("aria-current")).toBe("page");
      // A view asks for its data from the effects of its first render, after it is drawn.
      await eventually(async () => (await stub.calls()).slice(before).map((c) => c.cmd)).toEqual(loads);
      if (view === "history") await eventually(() => page.getByRole("dialog").innerText()).toContain("2026-03-01 09:15");
      // The modal views cover the sidebar; Escape takes them back home.
      if (["history", "schedule", "watch"].includes(view)) {
        await page.keyboard.press("Escape");
        await eventually(() => page.locator('[data-pane="main"]').getAttribute("data-view")).toBe("home");
      }
    }
  });

  it("closes a modal view back to home and drops unsaved settings edits", async () => {
    const stub = await open();
    const page = stub.page;
    await nav(stub, "schedule").click();
    await page.getByRole("dialog", { name: "Schedules" }).getByRole("button", { name: "Close" }).click();
    await eventually(() => page.locator('[data-pane="main"]').getAttribute("data-view")).toBe("home");

    await nav(stub, "settings").click();
    await page.getByRole("combobox", { name: "Theme" }).selectOption("light");
    await nav(stub, "home").click();
    await nav(stub, "settings").click();
    await eventually(() => page.getByRole("combobox", { name: "Theme" }).inputValue()).toBe("dark");
  });

  it("shows the badges only above zero and the current one in the accent colour", async () => {
    const stub = await open({
      answers: {
        get_queue: { value: [job("a"), job("b", { status: "completed" })] },
        list_schedules: { value: [{ id: "s1", startsAt: "2026-03-03T10:00:00+01:00", format: "mp4", quality: "1080", videos: [], status: "pending", createdAt: "x" }, { id: "s2", startsAt: "2026-03-03T10:00:00+01:00", format: "mp4", quality: "1080", videos: [], status: "completed", createdAt: "x" }] },
      },
    });
    const badge = (id: string) => stub.page.locator(`[data-badge="${id}"]`);
    await eventually(() => badge("downloads").innerText()).toBe("2");
    await eventually(() => badge("schedule").innerText()).toBe("1");
    expect(await badge("watch").count()).toBe(0);
    const colours = async () => badge("downloads").evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(await colours()).toBe("rgb(36, 36, 36)");
    await nav(stub, "downloads").click();
    await eventually(colours).toBe("rgb(196, 69, 60)");
  });
});

describe("settings and theme", () => {
  it("stores the opposite look from the sidebar, reading system as the system's choice", async () => {
    const stub = await open({
      colorScheme: "dark",
      answers: {
        get_settings: { value: { ...DEFAULT_SETTINGS, theme: "system" } },
        save_settings: { value: { ...DEFAULT_SETTINGS, theme: "light" } },
      },
    });
    const toggle = stub.page.getByRole("button", { name: "Toggle theme" });
    await eventually(() => toggle.getAttribute("title")).toBe("Toggle theme (Light)");
    await toggle.click();
    await eventually(async () => ({
      theme: await stub.page.evaluate(() => document.documentElement.dataset.theme),
      saved: (await callsOf(stub, "save_settings")).map((c) => c.args),
      title: await toggle.getAttribute("title"),
    })).toEqual({
      theme: "light",
      saved: [{ settings: { ...DEFAULT_SETTINGS, theme: "light" } }],
      title: "Toggle theme (Dark)",
    });
  });

  it("writes an unknown theme unchanged and shows the dark look", async () => {
    const stub = await open({ answers: { get_settings: { value: { ...DEFAULT_SETTINGS, theme: "sepia" } } } });
    await eventually(() => stub.page.evaluate(() => document.documentElement.dataset.theme)).toBe("sepia");
    await eventually(() => stub.page.getByRole("button", { name: "Toggle theme" }).getAttribute("title")).toBe("Toggle theme (Light)");
  });

  it("re-reads what is stored when a save is refused after writing", async () => {
    const stub = await open({
      answers: { save_settings: { error: "The two shortcuts must be different." } },
    });
    const page = stub.page;
    await nav(stub, "settings").click();
    await page.getByRole("combobox", { name: "Theme" }).selectOption("light");
    await stub.answer("get_settings", { value: { ...DEFAULT_SETTINGS, theme: "light" } });
    await page.getByRole("button", { name: "Save" }).click();
    await eventually(() => page.locator("[data-settings-status]").innerText()).toBe("The two shortcuts must be different.");
    await eventually(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    await eventually(async () => (await commands(stub)).filter((c) => c === "get_settings")).toHaveLength(2);
  });

  it("saves from the settings page and says so in the saved language", async () => {
    const stub = await open({ answers: { save_settings: { value: { ...DEFAULT_SETTINGS, language: "pt" } } } });
    const page = stub.page;
    await nav(stub, "settings").click();
    await page.getByRole("combobox", { name: "Language" }).selectOption("pt");
    await page.getByRole("button", { name: "Save" }).click();
    await eventually(async () => [
      await page.locator("[data-settings-status]").innerText(),
      await page.evaluate(() => document.documentElement.lang),
    ]).toEqual(["Definições guardadas.", "pt"]);
  });
});

describe("update banner", () => {
  const available = { available: true, current: "1.2.0", version: "1.3.0", notes: null, date: null };

  it("links to About, hides there, and stays away after Later", async () => {
    const stub = await open({ answers: { app_check_update: { value: available } } });
    const page = stub.page;
    const banner = page.locator("[data-update-banner]");
    await banner.waitFor();
    await eventually(() => banner.innerText()).toContain("Update available: 1.3.0");
    await banner.getByRole("button", { name: "See update" }).click();
    await eventually(() => page.locator('[data-pane="main"]').getAttribute("data-view")).toBe("about");
    await eventually(() => banner.count()).toBe(0);
    await nav(stub, "tools").click();
    await banner.waitFor();
    await banner.getByRole("button", { name: "Later" }).click();
    await eventually(() => banner.count()).toBe(0);
    await nav(stub, "about").click();
    await page.getByRole("button", { name: "Check for updates" }).click();
    await eventually(() => page.locator("[data-update-message]").innerText()).toBe("Update available: 1.3.0");
    await nav(stub, "home").click();
    expect(await banner.count()).toBe(0);
  });
});

describe("the other-sites notice", () => {
  const analyzed = { value: { videos: [], playlists: [], invalidUrls: [], warnings: [] } };

  async function typeAndAnalyze(stub: StubPage, text: string) {
    await stub.page.locator("textarea").fill(text);
    await stub.page.getByRole("button", { name: "Analyze" }).click();
  }

  it("asks once before another site's link and remembers the answer through the save", async () => {
    const stub = await open({
      answers: {
        analyze_urls: analyzed,
        save_settings: { value: { ...DEFAULT_SETTINGS, rightsNoticeAccepted: true } },
      },
    });
    const page = stub.page;
    const dialog = page.getByRole("dialog", { name: "Before you download from other sites" });
    await typeAndAnalyze(stub, "https://www.youtube.com/watch?v=abc");
    await eventually(async () => (await callsOf(stub, "analyze_urls")).length).toBe(1);
    expect(await dialog.count()).toBe(0);

    await typeAndAnalyze(stub, "https://vimeo.com/123");
    await dialog.waitFor();
    expect((await callsOf(stub, "analyze_urls")).length).toBe(1);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await eventually(() => dialog.count()).toBe(0);
    expect(await page.locator("textarea").inputValue()).toBe("https://vimeo.com/123");
    expect((await callsOf(stub, "analyze_urls")).length).toBe(1);

    await page.getByRole("button", { name: "Analyze" }).click();
    await dialog.getByRole("button", { name: "I understand" }).click();
    await eventually(async () => ({
      analyses: (await callsOf(stub, "analyze_urls")).length,
      saved: (await callsOf(stub, "save_settings")).map((c) => c.args),
    })).toEqual({ analyses: 2, saved: [{ settings: { ...DEFAULT_SETTINGS, rightsNoticeAccepted: true } }] });

    await typeAndAnalyze(stub, "https://www.tiktok.com/@a/video/1");
    await eventually(async () => (await callsOf(stub, "analyze_urls")).length).toBe(3);
    expect(await dialog.count()).toBe(0);
  });

  it("still analyses once when the save fails, and asks again next time", async () => {
    const stub = await open({ answers: { analyze_urls: analyzed, save_settings: { error: "File system error: full" } } });
    const dialog = stub.page.getByRole("dialog", { name: "Before you download from other sites" });
    await typeAndAnalyze(stub, "https://vimeo.com/123");
    await dialog.getByRole("button", { name: "I understand" }).click();
    await eventually(async () => (await callsOf(stub, "analyze_urls")).length).toBe(1);
    await stub.page.getByRole("button", { name: "Analyze" }).click();
    await dialog.waitFor();
    expect((await callsOf(stub, "analyze_urls")).length).toBe(1);
  });
});

describe("dialogs", () => {
  const updating = {
    check_ytdlp_update: { value: { current: "1", latest: "2", updateAvailable: true, releaseUrl: null } },
    update_ytdlp: { value: "2025.10.22" },
  };

  it("closes only the topmost dialog on Escape and moves focus in and back", async () => {
    const stub = await open({ answers: updating });
    const page = stub.page;
    await nav(stub, "history").click();
    const history = page.getByRole("dialog", { name: "History" });
    await history.waitFor();
    await eventually(() => history.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await history.getByRole("button", { name: "Close" }).focus();

    await stub.emit(
      "download://status",
      statusEvent("x", { status: "failed", error: "YouTube temporarily rejected the request", errorKind: "rejected" }),
    );
    const notice = page.getByRole("dialog", { name: "yt-dlp updated" });
    await notice.waitFor();
    await eventually(() => notice.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      expect(await notice.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    }
    await page.keyboard.press("Shift+Tab");
    expect(await notice.evaluate((el) => el.contains(document.activeElement))).toBe(true);

    await page.keyboard.press("Escape");
    await eventually(() => notice.count()).toBe(0);
    expect(await history.count()).toBe(1);
    await eventually(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Close");
    await page.keyboard.press("Escape");
    await eventually(() => history.count()).toBe(0);
    await eventually(() => page.locator('[data-pane="main"]').getAttribute("data-view")).toBe("home");
  });

  it("closes on a press on the backdrop, not on one that only ends there", async () => {
    const stub = await open();
    const page = stub.page;
    await nav(stub, "history").click();
    const dialog = page.getByRole("dialog", { name: "History" });
    const box = (await dialog.boundingBox())!;
    await page.mouse.move(box.x + 20, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    expect(await dialog.count()).toBe(1);
    await page.mouse.click(5, 5);
    await eventually(() => dialog.count()).toBe(0);
  });

  it("lays settings out as a page without a close button or Escape", async () => {
    const stub = await open();
    await nav(stub, "settings").click();
    const page = stub.page;
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Close" }).count()).toBe(0);
    await page.keyboard.press("Escape");
    expect(await page.locator('[data-pane="main"]').getAttribute("data-view")).toBe("settings");
  });
});

describe("drag reordering", () => {
  async function queueOfThree() {
    const stub = await open({ answers: { get_queue: { value: [job("a"), job("b"), job("c")] } } });
    await nav(stub, "downloads").click();
    await stub.page.locator('[data-task="c"]').waitFor();
    return stub;
  }
  const order = (stub: StubPage) => stub.page.locator("[data-task]").evaluateAll((els) => els.map((e) => e.getAttribute("data-task")));
  const handle = (stub: StubPage, id: string) => stub.page.locator(`[data-task="${id}"]`).getByRole("button", { name: "Drag to reorder" });
  const centre = async (stub: StubPage, id: string) => {
    const box = (await stub.page.locator(`[data-task="${id}"]`).boundingBox())!;
    return [box.x + box.width / 2, box.y + box.height / 2] as const;
  };

  it("moves a row live under the pointer and locks text selection while dragging", async () => {
    const stub = await queueOfThree();
    const page = stub.page;
    const start = (await handle(stub, "a").boundingBox())!;
    await page.mouse.move(start.x + 5, start.y + 5);
    await page.mouse.down();
    await eventually(() => page.evaluate(() => [document.body.style.userSelect, document.body.style.cursor])).toEqual(["none", "grabbing"]);
    await page.mouse.move(...(await centre(stub, "b")));
    await page.mouse.move(...(await centre(stub, "c")));
    await eventually(() => order(stub)).toEqual(["b", "c", "a"]);
    await page.mouse.move(5, 5);
    await page.mouse.up();
    await eventually(() => page.evaluate(() => [document.body.style.userSelect, document.body.style.cursor])).toEqual(["", ""]);
    await eventually(async () => (await callsOf(stub, "reorder_queue")).map((c) => c.args)).toEqual([
      { ids: ["b", "a", "c"] },
      { ids: ["b", "c", "a"] },
    ]);
  });

  it("starts no drag from the secondary button", async () => {
    const stub = await queueOfThree();
    const page = stub.page;
    const start = (await handle(stub, "a").boundingBox())!;
    await page.mouse.move(start.x + 5, start.y + 5);
    await page.mouse.down({ button: "right" });
    await page.mouse.move(...(await centre(stub, "c")));
    await page.mouse.up({ button: "right" });
    expect(await order(stub)).toEqual(["a", "b", "c"]);
    expect(await callsOf(stub, "reorder_queue")).toEqual([]);
  });

  it("moves a row with the arrow keys on its handle, keeping the focus there", async () => {
    const stub = await queueOfThree();
    await handle(stub, "c").focus();
    await stub.page.keyboard.press("ArrowUp");
    await stub.page.keyboard.press("ArrowUp");
    await stub.page.keyboard.press("ArrowUp");
    await eventually(() => order(stub)).toEqual(["c", "a", "b"]);
    await stub.page.keyboard.press("ArrowDown");
    await eventually(() => order(stub)).toEqual(["a", "c", "b"]);
    await eventually(() => stub.page.evaluate(() => document.activeElement?.closest("[data-task]")?.getAttribute("data-task"))).toBe("c");
    await eventually(async () => (await callsOf(stub, "reorder_queue")).map((c) => c.args)).toEqual([
      { ids: ["a", "c", "b"] },
      { ids: ["c", "a", "b"] },
      { ids: ["a", "c", "b"] },
    ]);
  });
});

describe("settings maintenance and diagnostics", () => {
  it("reports the yt-dlp update on the status line, with a fixed text for a failure without one", async () => {
    const stub = await open({ answers: { update_ytdlp: { value: "2025.10.22", hold: true } } });
    const page = stub.page;
    const status = page.locator("[data-settings-status]");
    await nav(stub, "settings").click();
    await page.getByRole("button", { name: "Update yt-dlp" }).click();
    await eventually(() => status.innerText()).toBe("Downloading yt-dlp...");
    await stub.release("update_ytdlp");
    await eventually(() => status.innerText()).toBe("yt-dlp updated to 2025.10.22.");

    await stub.answer("update_ytdlp", { error: { code: 7 } });
    await page.getByRole("button", { name: "Update yt-dlp" }).click();
    await eventually(() => status.innerText()).toBe("Could not update yt-dlp.");

    await page.getByRole("button", { name: "Check for updates" }).click();
    await eventually(() => status.innerText()).toBe("yt-dlp is up to date.");
  });

  it("opens diagnostics over home and runs one install at a time", async () => {
    const missing = { ...DEFAULT_VERSIONS, ytdlp: { installed: false, version: null, path: null } };
    const report = { ...missing, internet: true, downloadDirectory: "/d", downloadDirectoryValid: true };
    const stub = await open({
      answers: {
        get_binary_versions: { value: missing },
        get_diagnostics: { value: report },
        update_ytdlp: { error: "offline" },
      },
    });
    const page = stub.page;
    await nav(stub, "settings").click();
    await page.getByRole("button", { name: "Diagnostics", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Diagnostics" });
    await dialog.waitFor();
    await eventually(() => page.locator('[data-pane="main"]').getAttribute("data-view")).toBe("home");
    await eventually(async () => (await callsOf(stub, "get_diagnostics")).length).toBe(1);

    await stub.answer("update_ytdlp", { value: "2025.10.22", hold: true });
    const before = (await callsOf(stub, "update_ytdlp")).length;
    // While it runs the button reads "Analyzing videos...", so it is found by its place.
    const install = dialog.locator("footer button").first();
    await install.click();
    await eventually(() => install.isDisabled()).toBe(true);
    await install.click({ force: true });
    await stub.release("update_ytdlp");
    await eventually(() => install.isDisabled()).toBe(false);
    expect((await callsOf(stub, "update_ytdlp")).length).toBe(before + 1);
  });
});
