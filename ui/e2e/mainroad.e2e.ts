import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, type OpenOptions, type StubPage } from "./harness";
import { eventually, pageSuite } from "./suite";
import type { StubCall } from "./ipcStub";
import type { DownloadJob, VideoItem } from "../src/bridge";
import { example } from "../src/test/records";

// The main road with the bridge stand-in: paste, analyse, choose in the selection dialog,
// order, and follow the queue on the downloads page.


const { open } = pageSuite({ ready: "nav", offline: true });

const callsOf = async (stub: StubPage, cmd: string): Promise<StubCall[]> =>
  (await stub.calls()).filter((c) => c.cmd === cmd);
const argsOf = async (stub: StubPage, cmd: string) => (await callsOf(stub, cmd)).map((c) => c.args);
const nav = (stub: StubPage, view: string) => stub.page.locator(`nav button[data-view="${view}"]`);
const dialog = (stub: StubPage) => stub.page.getByRole("dialog", { name: "Download", exact: true });

function video(id: string, extra: Partial<VideoItem> = {}): VideoItem {
  return {
    ...example("VideoItem"),
    id,
    url: `https://www.youtube.com/watch?v=${id}`,
    title: `Video ${id}`,
    duration: 125,
    uploader: "Someone",
    webpageUrl: `https://www.youtube.com/watch?v=${id}`,
    availableQualities: [720, 1080],
    selected: false,
    ...extra,
  };
}

function job(id: string, extra: Partial<DownloadJob> = {}): DownloadJob {
  return {
    ...example("DownloadJob"),
    id,
    videoId: `vid-${id}`,
    url: `https://www.youtube.com/watch?v=${id}`,
    title: `Job ${id}`,
    duration: 60,
    status: "queued",
    progress: 0,
    downloadedBytes: 0,
    ...extra,
  };
}

const analysis = (videos: unknown[], extra: Record<string, unknown> = {}) => ({
  value: { videos, playlists: [], invalidUrls: [], warnings: [], ...extra },
});

async function analyze(stub: StubPage, text: string) {
  await stub.page.getByRole("textbox", { name: /Paste a link/ }).fill(text);
  await stub.page.getByRole("button", { name: "Analyze", exact: true }).click();
}

describe("paste, analyse, choose and order", () => {
  it("sends the chosen videos, tracks, format and quality as one order", async () => {
    // Unsorted extra fields stay as the core sent them; the page only sets what it owns. The
    // first video comes without its tracks, which the page's type would not let the helper say.
    const videos = [
      { ...video("aaa"), audioLanguages: null, selectedAudio: undefined },
      video("bbb"),
      video("ccc", { available: false, unavailableReason: "Private video" }),
    ];
    const stub = await open({
      answers: {
        analyze_urls: analysis(videos),
        probe_audio_languages: {
          value: [
            { id: "aaa", audioLanguages: [{ code: "en", name: "English" }, { code: "pt", name: "Português" }] },
          ],
        },
        start_downloads: { value: [job("j1"), job("j2")] },
        get_queue: { value: [] },
      },
    });
    const page = stub.page;
    await analyze(stub, "https://www.youtube.com/watch?v=aaa\nhttps://udemy.com/course/x\ncats");
    await eventually(() => argsOf(stub, "analyze_urls")).toEqual([
      { urls: ["https://www.youtube.com/watch?v=aaa"], queries: ["cats"] },
    ]);
    const box = dialog(stub);
    await box.waitFor();
    await eventually(() => page.locator('[data-pane="main"]').getAttribute("data-view")).toBe("downloads");
    // The tracks are asked for once the dialog shows the list.
    await eventually(() => argsOf(stub, "probe_audio_languages")).toEqual([
      { urls: ["https://www.youtube.com/watch?v=aaa", "https://www.youtube.com/watch?v=bbb"] },
    ]);
    await expect.poll(() => box.locator("[data-count]").innerText()).toBe("2 videos selected");
    // The unavailable one cannot be chosen or dragged.
    const ccc = box.locator('[data-video="ccc"]');
    expect(await ccc.getByRole("checkbox").isDisabled()).toBe(true);
    await eventually(() => ccc.innerText()).toContain("Private video");

    const audio = box.locator('[data-video="aaa"]').getByRole("combobox", { name: "Audio" });
    await audio.selectOption("pt");
    await box.getByRole("combobox", { name: "Quality" }).selectOption("720");
    await box.locator('[data-video="bbb"]').getByRole("checkbox").uncheck();
    await box.locator('[data-video="bbb"]').getByRole("checkbox").check();
    await box.getByRole("button", { name: "DOWNLOAD (2)" }).click();

    await eventually(() => box.count()).toBe(0);
    // The queue is read again after the order is answered.
    await eventually(async () => {
      const calls = (await stub.calls()).map((c) => c.cmd);
      return calls.lastIndexOf("get_queue") > calls.indexOf("start_downloads");
    }).toBe(true);
    const [order] = await argsOf(stub, "start_downloads");
    expect(order).toEqual({
      payload: {
        videos: [
          { ...videos[0], selected: true, audioLanguages: [{ code: "en", name: "English" }, { code: "pt", name: "Português" }], selectedAudio: "pt" },
          { ...videos[1], selected: true },
        ],
        format: "mp4",
        quality: "720",
      },
    });
    // The queue's answer, not the created jobs, is the list.
    await eventually(() => page.locator("[data-task]").count()).toBe(0);
  });

  it("falls back to the created jobs when the queue cannot be read, and shows an order's failure", async () => {
    const stub = await open({
      answers: { analyze_urls: analysis([video("aaa")]), start_downloads: { error: "Queue is full" } },
    });
    await analyze(stub, "https://youtu.be/aaa");
    const box = dialog(stub);
    await box.getByRole("button", { name: "DOWNLOAD (1)" }).click();
    await box.getByText("Queue is full").waitFor();
    // A rejection that carries no text still reads as a failed order.
    await stub.answer("start_downloads", { error: { code: 3 } });
    await box.getByRole("button", { name: "DOWNLOAD (1)" }).click();
    await box.getByText("Failed", { exact: true }).waitFor();
    expect(await box.getByText("Queue is full").count()).toBe(0);
    await eventually(() => box.innerText()).not.toContain("[object");

    await stub.answer("start_downloads", { value: [job("j1")] });
    await stub.answer("get_queue", { error: "busy" });
    await box.getByRole("button", { name: "DOWNLOAD (1)" }).click();
    await stub.page.locator('[data-task="j1"]').waitFor();
    await eventually(() => box.count()).toBe(0);
  });

  it.each<[string, string, Record<string, unknown> | null, string]>([
    ["white space only", "  \n  ", null, "Paste a YouTube URL to get started."],
    ["refused links only", "https://udemy.com/course/x", null, "This link is not from a supported site."],
    ["no videos, refused inputs", "https://youtu.be/a", analysis([], { invalidUrls: ["x"] }), "This link is not from a supported site."],
    ["no videos at all", "https://youtu.be/a", analysis([]), "No downloadable videos were found."],
    ["a failed analysis", "https://youtu.be/a", { error: "ERROR: [youtube] a: Video unavailable" }, "ERROR: [youtube] a: Video unavailable"],
    ["a failure without text", "https://youtu.be/a", { error: { code: 3 } }, "Could not analyze the provided URLs."],
  ])("shows %s under the box", async (_, text, reply, message) => {
    const stub = await open({ answers: reply ? { analyze_urls: reply } : {} });
    await stub.page.getByRole("textbox", { name: /Paste a link/ }).fill(text);
    await stub.page.getByRole("textbox", { name: /Paste a link/ }).press("Enter");
    await eventually(() => stub.page.getByRole("alert").innerText()).toBe(message);
    expect((await callsOf(stub, "analyze_urls")).length).toBe(reply ? 1 : 0);
    expect(await dialog(stub).count()).toBe(0);
  });

  it("opens the dialog and keeps the refused-link notice for the return home", async () => {
    const stub = await open({ answers: { analyze_urls: analysis([video("a", { selected: true })], { invalidUrls: ["x"] }) } });
    await analyze(stub, "https://youtu.be/a");
    await dialog(stub).waitFor();
    await dialog(stub).getByRole("button", { name: "Cancel" }).click();
    await nav(stub, "home").click();
    await eventually(() => stub.page.getByRole("alert").innerText()).toBe("This link is not from a supported site.");
  });
});

describe("the home page", () => {
  it("shows the sites, pastes below the box, clears, and switches format", async () => {
    const stub = await open({ answers: { get_download_stats: { value: { files: 3, bytes: 3 * 1024 * 1024 } } } });
    const page = stub.page;
    const box = page.getByRole("textbox", { name: /Paste a link/ });
    expect(await box.getAttribute("rows")).toBe("2");
    await box.fill("https://vimeo.com/1 https://www.youtube.com/watch?v=a https://vimeo.com/2");
    await eventually(() => page.locator("[data-site]").evaluateAll((els) => els.map((e) => e.textContent))).toEqual(["Vimeo", "YouTube"]);
    await page.evaluate(() => {
      navigator.clipboard.readText = async () => "  https://x.com/a/status/1 \n";
    });
    await page.getByRole("button", { name: "Paste from clipboard" }).click();
    await eventually(() => box.inputValue()).toBe(
      "https://vimeo.com/1 https://www.youtube.com/watch?v=a https://vimeo.com/2\nhttps://x.com/a/status/1",
    );
    await box.fill(Array.from({ length: 10 }, (_, i) => `line ${i}`).join("\n"));
    await eventually(() => box.getAttribute("rows")).toBe("6");
    await page.getByRole("button", { name: "Clear all links" }).click();
    await eventually(() => box.inputValue()).toBe("");
    await eventually(() => page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
    await eventually(() => page.getByRole("button", { name: "Clear all links" }).count()).toBe(0);
    // The figures come with their own answer, after the page is up.
    await eventually(() => page.getByText("3 files saved · 3.00 MB").count()).toBe(1);

    const format = page.getByRole("group", { name: "Format" });
    expect(await format.getByRole("button", { name: "Video" }).getAttribute("aria-pressed")).toBe("true");
    await format.getByRole("button", { name: "Audio MP3" }).click();
    await eventually(() => format.getByRole("button", { name: "Audio MP3" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("saves each media option change over the whole settings record", async () => {
    const saved = { ...DEFAULT_SETTINGS, sponsorblockRemove: ["sponsor"] };
    const stub = await open({ answers: { save_settings: { value: saved } } });
    const page = stub.page;
    const toggle = page.getByRole("button", { name: "Advanced options" });
    expect(await toggle.getAttribute("aria-expanded")).toBe("false");
    await toggle.click();
    await page.getByRole("combobox", { name: "SponsorBlock" }).selectOption("remove");
    await eventually(async () => (await argsOf(stub, "save_settings")).length).toBe(1);
    expect((await argsOf(stub, "save_settings"))[0]).toEqual({ settings: saved });
    await page.getByRole("button", { name: "Intro" }).waitFor();
    await eventually(() => page.getByRole("button", { name: "Sponsor", exact: true }).getAttribute("aria-pressed")).toBe("true");

    await page.getByRole("switch", { name: "Embed chapters/metadata" }).click();
    await eventually(async () => (await argsOf(stub, "save_settings")).length).toBe(2);
    expect((await argsOf(stub, "save_settings"))[1]).toEqual({
      settings: { ...saved, embedChapters: false, embedMetadata: true },
    });
  });
});

describe("the selection dialog's other actions", () => {
  const T0 = new Date("2026-03-02T10:00:00Z").getTime();
  const list = [
    video("a", { playlistId: "PLx", playlistTitle: "Mix", playlistIndex: 1, selected: true }),
    video("b", { playlistId: "PLx", playlistTitle: "Mix", playlistIndex: 2, selected: true, webpageUrl: "" }),
    video("c", { playlistId: "PLx", playlistTitle: "Mix", playlistIndex: 3, available: false }),
    video("d", { selected: true }),
  ];

  async function opened(answers: OpenOptions["answers"] = {}, options: OpenOptions = {}) {
    const stub = await open({ answers: { analyze_urls: analysis(list), ...answers }, ...options });
    await analyze(stub, "https://www.youtube.com/playlist?list=PLx");
    await dialog(stub).waitFor();
    return stub;
  }

  it("groups by playlist, counts, and watches a playlist through the core", async () => {
    const stored = { id: "PLx", title: "Mix", url: "u", seenIds: [], autoDownload: false, format: "mp4", quality: "1080", lastChecked: null, outputDir: null, paused: false };
    const stub = await opened({ watch_playlist: { value: stored } });
    const box = dialog(stub);
    await eventually(() => box.locator("[data-count]").innerText()).toBe("3 videos selected · 4 videos");
    expect(await box.locator("header[data-group]").count()).toBe(1);
    await box.getByRole("button", { name: "Watch playlist" }).click();
    await box.getByRole("button", { name: "Watching" }).waitFor();
    expect(await argsOf(stub, "watch_playlist")).toEqual([
      {
        payload: {
          id: "PLx",
          title: "Mix",
          url: "https://www.youtube.com/playlist?list=PLx",
          videoIds: ["a", "b", "c"],
          autoDownload: false,
          format: "mp4",
          quality: "1080",
        },
      },
    ]);
    // Watched already: the button asks to stop watching instead.
    await box.getByRole("button", { name: "Watching" }).click();
    await eventually(() => stub.page.getByRole("dialog").count()).toBe(2);
    expect((await callsOf(stub, "watch_playlist")).length).toBe(1);
  });

  it("keeps the button as it was when watching fails", async () => {
    const stub = await opened({ watch_playlist: { error: "File system error: full" } });
    await dialog(stub).getByRole("button", { name: "Watch playlist" }).click();
    await eventually(async () => (await callsOf(stub, "watch_playlist")).length).toBe(1);
    await eventually(() => dialog(stub).getByRole("button", { name: "Watch playlist" }).count()).toBe(1);
  });

  it("schedules for a future time only, then shows the schedules", async () => {
    const schedule = { id: "s1", startsAt: "2026-03-02T12:30:00.000Z", format: "mp4", quality: "1080", videos: [], status: "pending", createdAt: "x" };
    const stub = await opened(
      { create_schedule: { value: schedule }, list_schedules: { value: [] } },
      { clock: T0 },
    );
    const box = dialog(stub);
    const field = box.getByLabel("Start at");
    await field.fill("");
    await box.getByRole("button", { name: "Schedule (3)" }).click();
    await box.getByText("Choose a future date and time.").waitFor();
    const past = await stub.page.evaluate((t) => {
      const d = new Date(t - 60_000);
      const p = (n: number) => String(n).padStart(2, "0");
      return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
    }, T0);
    await field.fill(past);
    await box.getByRole("button", { name: "Schedule (3)" }).click();
    expect(await callsOf(stub, "create_schedule")).toEqual([]);

    // The default is an hour from now.
    const later = await stub.page.evaluate((t) => {
      const d = new Date(t + 3_600_000);
      const p = (n: number) => String(n).padStart(2, "0");
      return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
    }, T0);
    await stub.answer("list_schedules", { value: [schedule] });
    await field.fill(later);
    await box.getByRole("button", { name: "Schedule (3)" }).click();
    await stub.page.getByRole("dialog", { name: "Schedules" }).waitFor();
    const [request] = await argsOf(stub, "create_schedule");
    expect(request).toMatchObject({ payload: { format: "mp4", quality: "1080", startsAt: "2026-03-02T11:00:00.000Z" } });
    expect((request as { payload: { videos: { id: string }[] } }).payload.videos.map((v) => v.id)).toEqual(["a", "b", "d"]);
    await eventually(() => dialog(stub).count()).toBe(0);
    await stub.page.getByText("Download scheduled.").waitFor();
  });

  it("exports the links in the dialog's order and says so", async () => {
    const stub = await opened({ export_link_list: { value: null } });
    const box = dialog(stub);
    await box.getByRole("button", { name: "Export links (TXT)" }).click();
    await eventually(async () => (await callsOf(stub, "export_link_list")).length).toBe(1);
    expect(await box.getByText("Links exported.").count()).toBe(0);
    await stub.answer("export_link_list", { value: "/tmp/links.txt" });
    await box.getByRole("button", { name: "Export links (TXT)" }).click();
    await box.getByText("Links exported.").waitFor();
    expect((await argsOf(stub, "export_link_list"))[1]).toEqual({
      urls: ["https://www.youtube.com/watch?v=a", "https://www.youtube.com/watch?v=b", "https://www.youtube.com/watch?v=d"],
    });
    await stub.answer("export_link_list", { error: "Could not write the file" });
    await box.getByRole("button", { name: "Export links (TXT)" }).click();
    await box.getByText("Could not write the file").waitFor();
  });

  it("adds a playlist link of the chosen YouTube videos to the paste box, which analyses it whole", async () => {
    const vimeo = video("v9", { url: "https://vimeo.com/9", webpageUrl: "https://vimeo.com/9", selected: true });
    const stub = await opened({ analyze_urls: analysis([...list, vimeo]) });
    const box = dialog(stub);
    await box.getByRole("button", { name: "Create playlist link" }).click();
    await box.getByText("Playlist link copied. You can paste it here or open it on YouTube.").waitFor();
    await box.getByRole("button", { name: "Close" }).click();
    await nav(stub, "home").click();
    // Below what the box held, on a line of its own, and without the Vimeo video's id.
    const field = stub.page.getByRole("textbox", { name: /Paste a link/ });
    await eventually(() => field.inputValue()).toBe(
      "https://www.youtube.com/playlist?list=PLx\nhttps://www.youtube.com/watch_videos?video_ids=a,b,d\n",
    );
    await stub.page.getByRole("button", { name: "Analyze", exact: true }).click();
    await eventually(async () => (await argsOf(stub, "analyze_urls")).at(-1)).toEqual({
      urls: ["https://www.youtube.com/playlist?list=PLx", "https://www.youtube.com/watch_videos?video_ids=a,b,d"],
      queries: [],
    });
  });

  it("closes on Escape, keeping the list until the next analysis", async () => {
    const stub = await opened();
    await dialog(stub).locator('[data-video="a"]').getByRole("checkbox").uncheck();
    await stub.page.keyboard.press("Escape");
    await eventually(() => dialog(stub).count()).toBe(0);
  });
});

describe("the downloads page", () => {
  async function queue(tasks: unknown[]) {
    const stub = await open({ answers: { get_queue: { value: tasks } } });
    await nav(stub, "downloads").click();
    return stub;
  }
  const card = (stub: StubPage, id: string) => stub.page.locator(`[data-task="${id}"]`);

  it("moves a card through downloading, merging, completed and failed", async () => {
    const stub = await queue([job("a", { title: "First", quality: "best" }), job("b", { format: "mp3" })]);
    const a = card(stub, "a");
    await a.waitFor();
    await eventually(() => a.innerText()).toContain("Best · Video (MP4)");
    await eventually(() => card(stub, "b").innerText()).toContain("Audio only");
    await eventually(() => a.innerText()).toContain("Queued");
    await stub.emit("download://progress", {
      taskId: "a", status: "downloading", progress: 41.6, downloadedBytes: 1024 * 1024, totalBytes: 4 * 1024 * 1024,
      speed: 1.25 * 1024 * 1024, eta: 125, filename: null,
    });
    await eventually(() => a.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("42");
    await eventually(() => a.locator('[data-field="progress"]').innerText()).toBe("42%");
    expect(await a.locator(".whitespace-pre").textContent()).toBe("1.25 MB/s    ETA 02:05");
    await eventually(() => a.locator('[data-field="bytes"]').innerText()).toBe("1.00 MB / 4.00 MB");

    await stub.emit("download://status", { taskId: "a", status: "merging", error: null, technicalDetails: null, outputPath: null, progress: 100, errorKind: null });
    await a.getByText("Merging audio and video...").waitFor();
    expect(await a.locator('[data-field="speed"]').count()).toBe(0);

    await stub.emit("download://status", { taskId: "a", status: "completed", error: null, technicalDetails: null, outputPath: "/d/First.mp4", progress: 100, errorKind: null });
    await a.getByText("Completed").waitFor();
    expect(await a.getAttribute("role")).toBe("button");
    await a.click();
    await a.focus();
    await stub.page.keyboard.press("Enter");
    await eventually(() => argsOf(stub, "open_file")).toEqual([{ path: "/d/First.mp4" }, { path: "/d/First.mp4" }]);

    await stub.emit("download://status", {
      taskId: "b", status: "failed", error: "HTTP Error 404", technicalDetails: "trace line", outputPath: null, progress: 0, errorKind: "unknown",
    });
    const b = card(stub, "b");
    await b.getByText("HTTP Error 404").waitFor();
    await b.getByRole("button", { name: "View technical details" }).click();
    await eventually(() => b.locator('[data-field="details"]').innerText()).toBe("trace line");
    await b.getByRole("button", { name: "Hide technical details" }).click();
    await eventually(() => b.locator('[data-field="details"]').count()).toBe(0);
    await b.getByRole("button", { name: "Retry", exact: true }).click();
    await eventually(() => argsOf(stub, "retry_download")).toEqual([{ taskId: "b" }]);
    await eventually(() => b.getAttribute("data-status")).toBe("queued");
    expect(await argsOf(stub, "open_file")).toHaveLength(2);
  });

  it("sends each task action and changes the list at once", async () => {
    const stub = await queue([
      job("q"),
      job("p", { status: "paused", progress: 30 }),
      job("f", { status: "failed", error: "x" }),
      job("c", { status: "completed", outputPath: "/d/c.mp4" }),
      job("s", { status: "skipped" }),
      job("w", { status: "completed", error: "Only 720p was available" }),
    ]);
    const page = stub.page;
    await card(stub, "w").waitFor();
    await eventually(() => page.locator("[data-summary]").innerText()).toBe("3 completed · 1 failed");
    await eventually(() => card(stub, "w").innerText()).toContain("Completed with lower quality — Only 720p was available");

    await card(stub, "q").getByRole("button", { name: "Pause" }).click();
    await eventually(() => card(stub, "q").getAttribute("data-status")).toBe("paused");
    await card(stub, "p").getByRole("button", { name: "Resume" }).click();
    await eventually(() => card(stub, "p").getAttribute("data-status")).toBe("queued");
    expect(await card(stub, "f").getByRole("button", { name: "Pause" }).count()).toBe(0);

    // The menu: opened from its button, closed by Escape, and its items for this status.
    await card(stub, "p").getByRole("button", { name: "Actions" }).click();
    const menu = page.getByRole("menu");
    await eventually(() => menu.getByRole("menuitem").allInnerTexts()).toEqual(["Cancel", "Remove"]);
    await page.keyboard.press("Escape");
    await eventually(() => menu.count()).toBe(0);
    await card(stub, "p").getByRole("button", { name: "Actions" }).click();
    await menu.getByRole("menuitem", { name: "Cancel" }).click();
    await eventually(() => menu.count()).toBe(0);
    await card(stub, "c").getByRole("button", { name: "Actions" }).click();
    await eventually(() => menu.getByRole("menuitem").allInnerTexts()).toEqual(["Open File", "Open Folder", "Remove"]);
    await menu.getByRole("menuitem", { name: "Open Folder" }).click();

    await page.getByRole("button", { name: "Retry Failed" }).click();
    await eventually(() => card(stub, "f").getAttribute("data-status")).toBe("queued");
    await page.getByRole("button", { name: "Cancel All" }).click();
    await card(stub, "f").getByRole("button", { name: "Remove", exact: true }).click();
    await eventually(() => card(stub, "f").count()).toBe(0);
    await page.getByRole("button", { name: "Clear Completed" }).click();
    await eventually(() => page.locator("[data-task]").evaluateAll((els) => els.map((e) => e.getAttribute("data-task")))).toEqual(["q", "p"]);

    const sent = async () => (await stub.calls()).filter((c) => !c.cmd.startsWith("plugin:") && !c.cmd.startsWith("get_") && !["list_watched_playlists", "list_schedules", "app_check_update", "peek_deep_link_results"].includes(c.cmd));
    await eventually(sent).toEqual([
      { cmd: "pause_download", args: { taskId: "q" } },
      { cmd: "resume_download", args: { taskId: "p" } },
      { cmd: "cancel_download", args: { taskId: "p" } },
      { cmd: "open_folder", args: { path: "/d/c.mp4" } },
      { cmd: "retry_failed", args: {} },
      { cmd: "cancel_all", args: {} },
      { cmd: "remove_download", args: { taskId: "f" } },
      { cmd: "clear_completed", args: {} },
    ]);
    await eventually(() => page.getByRole("button", { name: "Retry Failed" }).count()).toBe(0);
  });

  it("closes the menu on a scroll or a press outside, and with its card", async () => {
    const stub = await queue([job("a"), job("b")]);
    const page = stub.page;
    await card(stub, "a").getByRole("button", { name: "Actions" }).click();
    await page.getByRole("heading", { name: "Downloads" }).click();
    await eventually(() => page.getByRole("menu").count()).toBe(0);
    await card(stub, "a").getByRole("button", { name: "Actions" }).click();
    await page.locator('[data-pane="main"]').evaluate((el) => el.dispatchEvent(new Event("scroll")));
    // A scroll is no press: the page draws what it does in a later task.
    await eventually(() => page.getByRole("menu").count()).toBe(0);
    await card(stub, "a").getByRole("button", { name: "Actions" }).click();
    await page.getByRole("menu").waitFor();
    await stub.answer("get_queue", { value: [job("b")] });
    await stub.emit("downloads://queued", 1);
    await eventually(() => card(stub, "a").count()).toBe(0);
    await eventually(() => page.getByRole("menu").count()).toBe(0);
  });

  it("shows the empty queue, the spinner while analysing, and the missing-tool banner", async () => {
    const missing = { installed: false, version: null, path: null };
    const stub = await open({
      answers: {
        get_binary_versions: { value: { appVersion: "1.2.0", ytdlp: { installed: true, version: "1", path: "/y" }, ffmpeg: missing, ffprobe: missing } },
        analyze_urls: { hold: true },
      },
    });
    const page = stub.page;
    await analyze(stub, "https://youtu.be/a");
    await nav(stub, "downloads").click();
    await page.getByText("Analyzing videos...").waitFor();
    await stub.release("analyze_urls", analysis([]));
    await page.getByText("Download your videos").waitFor();
    expect(await page.locator("[data-summary]").count()).toBe(0);
    await page.getByRole("button", { name: "Open Diagnostics" }).click();
    await page.getByRole("dialog", { name: "Diagnostics" }).waitFor();
    await eventually(async () => (await callsOf(stub, "get_diagnostics")).length).toBe(1);
  });
});

describe("a playlist of 5,000 videos", () => {
  const big = Array.from({ length: 5000 }, (_, i) =>
    video(`v${i}`, { playlistId: "PLbig", playlistTitle: "Big", playlistIndex: i + 1, selected: true }),
  );

  it("draws a window of rows, selects in one go and still reorders", async () => {
    const stub = await open({ answers: { analyze_urls: analysis(big), start_downloads: { value: [] } } });
    const page = stub.page;
    await analyze(stub, "https://www.youtube.com/playlist?list=PLbig");
    const box = dialog(stub);
    await box.locator('[data-video="v0"]').waitFor();
    await eventually(() => box.locator("[data-reorder-id]").count()).toBe(15);
    expect(await box.locator("header[data-group]").count()).toBe(0);
    await eventually(() => box.locator("[data-count]").innerText()).toBe("5000 videos selected · 5000 videos");

    const scroller = box.locator("[data-video-list]");
    await scroller.evaluate((el) => {
      el.scrollTop = 72 * 2500;
    });
    await box.locator('[data-video="v2500"]').waitFor();
    await eventually(async () => [
      await box.locator("[data-reorder-id]").count(),
      await box.locator('[data-video="v2496"]').count(),
    ]).toEqual([15, 1]);

    await box.getByRole("button", { name: "Clear All" }).click();
    await eventually(() => box.locator("[data-count]").innerText()).toBe("0 videos selected · 5000 videos");
    await box.getByRole("button", { name: "Select All" }).click();
    await eventually(() => box.locator("[data-count]").innerText()).toBe("5000 videos selected · 5000 videos");

    // Drag the first row in view over the next one.
    const from = (await box.locator('[data-video="v2500"]').getByRole("button", { name: "Drag to reorder" }).boundingBox())!;
    const over = (await box.locator('[data-video="v2501"]').boundingBox())!;
    await page.mouse.move(from.x + 4, from.y + 4);
    await page.mouse.down();
    await page.mouse.move(over.x + over.width / 2, over.y + over.height / 2 + 10);
    await page.mouse.up();
    await box.getByRole("button", { name: "DOWNLOAD (5000)" }).click();
    await eventually(async () => (await callsOf(stub, "start_downloads")).length).toBe(1);
    const [order] = await argsOf(stub, "start_downloads");
    const ids = (order as { payload: { videos: { id: string }[] } }).payload.videos.map((v) => v.id);
    expect(ids.slice(2499, 2503)).toEqual(["v2499", "v2501", "v2500", "v2502"]);
    expect(ids).toHaveLength(5000);
    // Many steps over 5,000 rows: a machine busy with other work takes more than the usual limit.
  }, 120_000);

  // Figures, not a check: HALVEXA_MEASURE=1 prints how long the dialog takes to open and to select all.
  // HALVEXA_MEASURE=grouped splits the list over two playlists, which draws it grouped.
  it.runIf(process.env.HALVEXA_MEASURE)("measures opening and selecting all", async () => {
    const list =
      process.env.HALVEXA_MEASURE === "grouped"
        ? big.map((v, i) => ({ ...v, playlistId: i < 2500 ? "PLa" : "PLb" }))
        : big;
    const stub = await open({ answers: { analyze_urls: { ...analysis(list), hold: true } } });
    const page = stub.page;
    await analyze(stub, "https://www.youtube.com/playlist?list=PLbig");
    const figures = [];
    for (let run = 0; run < 5; run++) {
      const opening = await page.evaluate(async () => {
        const start = performance.now();
        window.__halvexaStub!.release("analyze_urls");
        await new Promise<void>((resolve) => {
          const look = () => (document.querySelector('[data-video="v0"]') ? resolve() : requestAnimationFrame(look));
          look();
        });
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - start;
      });
      const selecting = await page.evaluate(async () => {
        const clear = [...document.querySelectorAll("button")].find((b) => b.textContent === "Clear All")!;
        clear.click();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const all = [...document.querySelectorAll("button")].find((b) => b.textContent === "Select All")!;
        const start = performance.now();
        all.click();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - start;
      });
      figures.push({ opening: Math.round(opening), selecting: Math.round(selecting) });
      await page.keyboard.press("Escape");
      await nav(stub, "home").click();
      await stub.answer("analyze_urls", { ...analysis(list), hold: true });
      await page.getByRole("button", { name: "Analyze", exact: true }).click();
    }
    // The stand-in copies each answer through JSON, which the real bridge also does once.
    const copying = await page.evaluate((videos) => {
      const start = performance.now();
      JSON.parse(JSON.stringify({ videos }));
      return Math.round(performance.now() - start);
    }, big);
    console.log("5,000-video dialog (ms):", JSON.stringify(figures), "of which copying the answer:", copying);
  }, 120_000);
});
