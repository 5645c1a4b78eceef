import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, DEFAULT_VERSIONS, type StubPage } from "./harness";
import { eventually, pageSuite } from "./suite";
import type { StubCall } from "./ipcStub";
import { historyItem, job, report, schedule, video, watched } from "./viewFixtures";


const { open } = pageSuite({ ready: "nav" });

const callsOf = async (stub: StubPage, cmd: string): Promise<StubCall[]> =>
  (await stub.calls()).filter((c) => c.cmd === cmd);
const nav = (stub: StubPage, view: string) => stub.page.locator(`nav button[data-view="${view}"]`);
const currentView = (stub: StubPage) => stub.page.locator('[data-pane="main"]').getAttribute("data-view");

describe("history", () => {
  const items = [
    historyItem("aaa", { title: "Chill music mix", filePath: "/home/user/Downloads/mix.mp4" }),
    historyItem("bbb", { title: "Talk", url: "https://www.youtube.com/watch?v=MUSICx" }),
    historyItem("ccc", { title: "Lecture", url: "https://vimeo.com/42", status: "skipped" }),
    historyItem("ddd", { title: "Stopped", status: "paused" }),
  ];

  it("searches title and link, exports, opens a file and clears at once", async () => {
    const stub = await open({
      answers: { get_history: { value: items }, export_history_pdf: { value: null } },
    });
    const page = stub.page;
    await nav(stub, "history").click();
    const dialog = page.getByRole("dialog", { name: "History" });
    await eventually(() => dialog.locator("[data-history]").count()).toBe(4);

    const search = dialog.getByPlaceholder("Search history");
    await search.fill("  Music ");
    await eventually(() => dialog.locator("[data-history]").evaluateAll((els) => els.map((e) => e.getAttribute("data-history")))).toEqual(["aaa", "bbb"]);
    await search.fill("nothing like it");
    await eventually(() => dialog.innerText()).toContain("No downloads yet.");
    await search.fill("");

    await eventually(() => dialog.locator("[data-history-status-label]").allInnerTexts()).toEqual([
      "Downloaded",
      "Downloaded",
      "Downloaded",
      "Failed",
    ]);
    expect(await dialog.locator('[data-history="ddd"] [data-history-status-label]').getAttribute("class")).toContain("text-muted");
    expect(await dialog.locator('[data-history="ccc"] [data-no-thumbnail]').count()).toBe(1);
    expect(await dialog.locator('[data-history="bbb"] img').getAttribute("src")).toContain("/vi/MUSICx/");

    // A cancelled save dialog says nothing; a saved report says so.
    await dialog.getByRole("button", { name: "Export PDF" }).click();
    await eventually(async () => (await callsOf(stub, "export_history_pdf")).length).toBe(1);
    expect((await callsOf(stub, "export_history_pdf"))[0].args).toEqual({});
    expect(await dialog.locator("[data-history-status]").count()).toBe(0);
    await stub.answer("export_history_pdf", { value: "/home/user/history.pdf" });
    await dialog.getByRole("button", { name: "Export PDF" }).click();
    await eventually(() => dialog.locator("[data-history-status]").innerText()).toBe("History exported.");

    // Only an entry with a file can open it.
    expect(await dialog.getByRole("button", { name: "Open File" }).count()).toBe(1);
    await dialog.getByRole("button", { name: "Open File" }).click();
    await eventually(async () => (await callsOf(stub, "open_file")).map((c) => c.args)).toEqual([
      { path: "/home/user/Downloads/mix.mp4" },
    ]);

    await stub.answer("clear_history", { error: "File system error: read-only", hold: true });
    await dialog.getByRole("button", { name: "Clear history" }).click();
    await eventually(() => dialog.innerText()).toContain("No downloads yet.");
    await stub.release("clear_history");
    expect(await dialog.locator("[data-history]").count()).toBe(0);

    // Opening again clears the status line and loads the list anew.
    await page.keyboard.press("Escape");
    await eventually(() => currentView(stub)).toBe("home");
    await nav(stub, "history").click();
    await eventually(() => dialog.locator("[data-history]").count()).toBe(4);
    await eventually(() => dialog.locator("[data-history-status]").count()).toBe(0);
    await eventually(() => dialog.getByPlaceholder("Search history").inputValue()).toBe("");
  });

  it("downloads an entry again with the home choice and switches to downloads, not on failure", async () => {
    const stub = await open({
      answers: {
        get_history: { value: items },
        start_downloads: { error: "The queue is full." },
      },
    });
    const page = stub.page;
    await nav(stub, "history").click();
    const dialog = page.getByRole("dialog", { name: "History" });
    const row = (id: string) => dialog.locator(`[data-history="${id}"]`);
    await row("ccc").getByRole("button", { name: "Redownload" }).click();
    await eventually(async () => (await callsOf(stub, "start_downloads")).length).toBe(1);
    expect(await currentView(stub)).toBe("history");

    await stub.answer("start_downloads", { value: [job("j1")] });
    await row("ccc").getByRole("button", { name: "Redownload" }).click();
    await eventually(() => currentView(stub)).toBe("downloads");
    const sent = (await callsOf(stub, "start_downloads"))[1].args as { payload: Record<string, unknown> };
    expect(sent.payload).toEqual({
      videos: [
        {
          id: "ccc",
          url: "https://vimeo.com/42",
          webpageUrl: "https://vimeo.com/42",
          title: "Lecture",
          thumbnail: null,
          duration: null,
          uploader: null,
          playlistId: null,
          playlistTitle: null,
          playlistIndex: null,
          availableQualities: [],
          available: true,
          unavailableReason: null,
          selected: true,
          audioLanguages: [],
          selectedAudio: null,
        },
      ],
      format: "mp4",
      quality: "1080",
    });
    await eventually(() => page.getByText("Job j1").count()).toBe(1);
  });
});

describe("watched playlists", () => {
  it("offers the new videos of a watch://new event and downloads them with the playlist's choice", async () => {
    const stub = await open({ answers: { start_downloads: { error: "busy" } } });
    const page = stub.page;
    const many = Array.from({ length: 20 }, (_, i) => video(`n${i}`, { title: `New ${i}` }));
    const playlist = watched("PL1", { title: "Lo-fi", format: "mp3", quality: "best" });
    await stub.answer("list_watched_playlists", { value: [playlist] });
    await eventually(() => stub.emit("watch://new", { playlist, videos: many, autoQueued: false })).toBe(1);

    const prompt = page.getByRole("dialog", { name: "New videos" });
    await prompt.waitFor();
    await eventually(() => prompt.innerText()).toContain("20 new video(s) in Lo-fi.");
    expect(await prompt.locator("li").count()).toBe(12);
    await eventually(async () => (await callsOf(stub, "get_queue")).length).toBe(2);
    await eventually(async () => (await callsOf(stub, "list_watched_playlists")).length).toBe(2);

    // A failed start keeps the prompt.
    await prompt.getByRole("button", { name: "Download new videos" }).click();
    await eventually(async () => (await callsOf(stub, "start_downloads")).length).toBe(1);
    expect(await prompt.count()).toBe(1);

    await stub.answer("start_downloads", { value: [job("n0")] });
    await prompt.getByRole("button", { name: "Download new videos" }).click();
    await eventually(() => prompt.count()).toBe(0);
    const sent = (await callsOf(stub, "start_downloads"))[1].args as {
      payload: { videos: Array<{ id: string; selected: boolean }>; format: string; quality: string };
    };
    expect(sent.payload.format).toBe("mp3");
    expect(sent.payload.quality).toBe("best");
    expect(sent.payload.videos.map((v) => v.id)).toEqual(many.map((v) => v.id));
    expect(sent.payload.videos.every((v) => v.selected)).toBe(true);
    await eventually(() => nav(stub, "downloads").innerText()).toContain("1");

    // Videos queued by the core itself are only announced.
    await stub.emit("watch://new", { playlist, videos: many.slice(0, 2), autoQueued: true });
    await prompt.waitFor();
    await eventually(() => prompt.innerText()).toContain("2 new video(s) from Lo-fi were queued automatically.");
    expect(await prompt.getByRole("button", { name: "Download new videos" }).count()).toBe(0);
    await prompt.getByRole("button", { name: "Later" }).click();
    await eventually(() => prompt.count()).toBe(0);
  });

  it("pauses, switches auto-download and pauses all only after the core answers", async () => {
    const list = [watched("A", { title: "Alpha" }), watched("B", { title: "Beta", lastChecked: null, outputDir: "/music/beta" })];
    const stub = await open({
      answers: {
        list_watched_playlists: { value: list },
        set_watch_paused: { error: "Playlist not found." },
      },
    });
    const page = stub.page;
    await nav(stub, "watch").click();
    const dialog = page.getByRole("dialog", { name: "Watched playlists" });
    const card = (id: string) => dialog.locator(`[data-watch="${id}"]`);
    await card("A").waitFor();
    await eventually(() => card("A").innerText()).toContain("Last checked: 2026-12-14 15:20");
    await eventually(() => card("B").innerText()).toContain("Last checked: —");
    await eventually(() => card("B").innerText()).toContain("/music/beta");

    await card("A").getByRole("button", { name: "Pause watch" }).click();
    await eventually(() => dialog.getByRole("alert").innerText()).toBe("Playlist not found.");
    await eventually(() => card("A").locator("[data-watch-badge]").innerText()).toBe("Watching");
    expect((await callsOf(stub, "set_watch_paused"))[0].args).toEqual({ playlistId: "A", paused: true });

    await stub.answer("set_watch_paused", { value: null });
    await card("A").getByRole("button", { name: "Pause watch" }).click();
    await eventually(() => card("A").locator("[data-watch-badge]").innerText()).toBe("Standby");
    expect(await card("A").getByRole("button", { name: "Resume watch" }).count()).toBe(1);

    await stub.answer("set_watch_auto_download", { value: null, hold: true });
    const autoSwitch = card("B").getByRole("switch", { name: "Auto-download new videos" });
    await autoSwitch.click();
    expect(await autoSwitch.getAttribute("aria-checked")).toBe("false");
    await stub.release("set_watch_auto_download");
    await eventually(() => autoSwitch.getAttribute("aria-checked")).toBe("true");
    expect((await callsOf(stub, "set_watch_auto_download"))[0].args).toEqual({ playlistId: "B", enabled: true });

    const checkNow = dialog.getByRole("button", { name: "Check now" });
    expect(await checkNow.isDisabled()).toBe(false);
    await stub.answer("set_watch_global_paused", { value: null });
    await dialog.getByRole("button", { name: "Pause all watches" }).click();
    await eventually(() => dialog.getByRole("button", { name: "Resume all watches" }).getAttribute("aria-pressed")).toBe("true");
    expect((await callsOf(stub, "set_watch_global_paused"))[0].args).toEqual({ paused: true });
    await eventually(() => dialog.innerText()).toContain("All playlist checks are on standby.");
    await eventually(() => card("B").locator("[data-watch-badge]").innerText()).toBe("Standby");
    expect(await card("B").getByRole("button", { name: "Pause watch" }).count()).toBe(1);
    await eventually(() => checkNow.isDisabled()).toBe(true);
  });

  it("checks now and shows the first playlist the check reports", async () => {
    const list = [watched("A", { title: "Alpha" })];
    const found = [
      { playlist: watched("A", { title: "Alpha" }), videos: [video("x1")], autoQueued: false },
      { playlist: watched("B", { title: "Beta" }), videos: [video("y1")], autoQueued: false },
    ];
    const stub = await open({
      answers: { list_watched_playlists: { value: list }, check_watched_playlists: { value: found, hold: true } },
    });
    const page = stub.page;
    await nav(stub, "watch").click();
    const dialog = page.getByRole("dialog", { name: "Watched playlists" });
    const checkNow = dialog.getByRole("button", { name: "Check now" });
    await checkNow.click();
    await eventually(() => checkNow.isDisabled()).toBe(true);
    const before = (await callsOf(stub, "list_watched_playlists")).length;
    await stub.release("check_watched_playlists");
    const prompt = page.getByRole("dialog", { name: "New videos" });
    await prompt.waitFor();
    await eventually(() => prompt.innerText()).toContain("1 new video(s) in Alpha.");
    await eventually(async () => (await callsOf(stub, "list_watched_playlists")).length).toBe(before + 1);

    await prompt.getByRole("button", { name: "Later" }).click();
    await stub.answer("check_watched_playlists", { error: "Another check is running." });
    await checkNow.click();
    await eventually(() => dialog.getByRole("alert").innerText()).toBe("Another check is running.");
    await eventually(() => checkNow.isDisabled()).toBe(false);
  });

  it("adds a playlist through an analysis, and refuses a link that is no playlist", async () => {
    const analysis = {
      videos: [video("v1", { playlistId: "PLx", playlistTitle: "Mix" }), video("v2", { available: false })],
      playlists: [],
      invalidUrls: [],
      warnings: [],
    };
    const stored = watched("PLx", { title: "Mix", autoDownload: true });
    const stub = await open({
      answers: {
        list_watched_playlists: { value: [stored, watched("other")] },
        analyze_urls: { value: analysis },
        watch_playlist: { value: stored },
      },
    });
    const page = stub.page;
    await nav(stub, "watch").click();
    const dialog = page.getByRole("dialog", { name: "Watched playlists" });
    const field = dialog.getByPlaceholder("Paste a YouTube playlist URL");
    const add = dialog.getByRole("button", { name: "Add playlist" });
    expect(await add.isDisabled()).toBe(true);

    await field.fill("https://vimeo.com/42");
    await field.press("Enter");
    await eventually(() => dialog.getByRole("alert").innerText()).toBe("That link is not a YouTube playlist.");
    expect(await callsOf(stub, "analyze_urls")).toEqual([]);
    await eventually(() => field.inputValue()).toBe("");

    await dialog.getByRole("switch", { name: "Auto-download new videos" }).first().click();
    await field.fill("  https://www.youtube.com/playlist?list=PLx  ");
    await add.click();
    await eventually(async () => (await callsOf(stub, "watch_playlist")).length).toBe(1);
    expect((await callsOf(stub, "analyze_urls"))[0].args).toEqual({
      urls: ["https://www.youtube.com/playlist?list=PLx"],
      queries: [],
    });
    expect((await callsOf(stub, "watch_playlist"))[0].args).toEqual({
      payload: {
        id: "PLx",
        title: "Mix",
        url: "https://www.youtube.com/playlist?list=PLx",
        videoIds: ["v1", "v2"],
        autoDownload: true,
        format: "mp4",
        quality: "1080",
      },
    });
    // The stored record moves to the end of the list.
    await eventually(() => dialog.locator("[data-watch]").evaluateAll((els) => els.map((e) => e.getAttribute("data-watch")))).toEqual(["other", "PLx"]);
    await eventually(() => dialog.getByRole("alert").count()).toBe(0);

    // A playlist link that the analysis could not reach (no network) says why, not that it
    // is no playlist.
    stub.answer("analyze_urls", {
      value: { videos: [], playlists: [], invalidUrls: [], warnings: ["Network connection failed"] },
    });
    await field.fill("https://www.youtube.com/playlist?list=PLoffline");
    await add.click();
    await eventually(() => dialog.getByRole("alert").innerText()).toBe("Network connection failed");
    expect(await callsOf(stub, "watch_playlist")).toHaveLength(1);
  });

  it("asks before it stops watching, and holds the question while the call runs", async () => {
    const stub = await open({
      answers: {
        list_watched_playlists: { value: [watched("A", { title: "Alpha" })] },
        unwatch_playlist: { error: "File system error: read-only", hold: true },
      },
    });
    const page = stub.page;
    await nav(stub, "watch").click();
    const dialog = page.getByRole("dialog", { name: "Watched playlists" });
    await dialog.getByRole("button", { name: "Stop watching" }).click();
    const confirm = page.getByRole("dialog", { name: "Stop watching" });
    await confirm.waitFor();
    await eventually(() => confirm.innerText()).toContain(
      "Stop watching “Alpha”? Your files and downloads already queued will be kept.",
    );
    await confirm.getByRole("button", { name: "Stop watching" }).click();
    await eventually(() => confirm.getByRole("button", { name: "Cancel" }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    expect(await confirm.count()).toBe(1);
    await stub.release("unwatch_playlist");
    await eventually(() => confirm.getByRole("alert").innerText()).toBe("File system error: read-only");
    await eventually(() => dialog.getByRole("alert").innerText()).toBe("File system error: read-only");
    expect((await callsOf(stub, "unwatch_playlist"))[0].args).toEqual({ playlistId: "A" });

    await stub.answer("unwatch_playlist", { value: null });
    await confirm.getByRole("button", { name: "Stop watching" }).click();
    await eventually(() => confirm.count()).toBe(0);
    await eventually(() => dialog.locator("[data-watch]").count()).toBe(0);
    await eventually(() => dialog.innerText()).toContain("No playlists are being watched yet.");
    await eventually(() => dialog.getByRole("button", { name: "Check now" }).isDisabled()).toBe(true);
  });
});

describe("schedules", () => {
  const list = [
    schedule("s1", {
      videos: [
        video("a", { playlistTitle: "Road trip" }),
        video("b", { playlistTitle: "Jazz" }),
        video("c"),
        video("d", { playlistTitle: "Road trip" }),
      ],
      quality: "720",
    }),
    schedule("s2", { status: "completed", format: "mp3", startsAt: "soon", videos: [video("e", { webpageUrl: "", url: "https://x.test/e.mp4" })] }),
    schedule("s3", { status: "running", videos: [video("f", { webpageUrl: "", url: "" })] }),
  ];

  it("lists, cancels, removes and exports the schedules", async () => {
    const stub = await open({ answers: { list_schedules: { value: list }, export_link_list: { value: "/home/user/links.txt" } } });
    const page = stub.page;
    await eventually(() => nav(stub, "schedule").innerText()).toContain("1");
    await nav(stub, "schedule").click();
    const dialog = page.getByRole("dialog", { name: "Schedules" });
    const row = (id: string) => dialog.locator(`[data-schedule="${id}"]`);
    await row("s1").waitFor();
    await eventually(() => row("s1").locator("[data-schedule-detail]").innerText()).toBe("4 videos selected · Road trip · Jazz · 720p");
    await eventually(() => row("s2").locator("[data-schedule-detail]").innerText()).toBe("1 video selected · Audio only");
    await eventually(() => row("s2").locator("[data-schedule-time]").innerText()).toBe("soon");
    await eventually(() => row("s1").locator("[data-schedule-time]").innerText()).toBe(
      await page.evaluate(() => new Date("2026-03-03T10:00:00+01:00").toLocaleString()),
    );
    expect(await dialog.locator("[data-schedule-status]").allInnerTexts()).toEqual([
      "Pending",
      "Completed",
      "This schedule has started.",
    ]);
    expect(await row("s1").getByRole("button", { name: "Remove" }).count()).toBe(0);

    await stub.answer("cancel_schedule", { error: "Schedule not found.", hold: true });
    await row("s1").getByRole("button", { name: "Cancel schedule" }).click();
    await eventually(() => row("s1").locator("[data-schedule-status]").innerText()).toBe("Cancelled");
    expect(await row("s1").getByRole("button", { name: "Remove" }).count()).toBe(1);
    await stub.release("cancel_schedule");
    expect((await callsOf(stub, "cancel_schedule"))[0].args).toEqual({ scheduleId: "s1" });
    // Refused by the core: the stored state comes back, and why it was refused.
    await eventually(() => dialog.locator("[data-schedules-status]").innerText()).toBe("Schedule not found.");
    await eventually(() => row("s1").locator("[data-schedule-status]").innerText()).toBe("Pending");
    expect(await row("s1").getByRole("button", { name: "Cancel schedule" }).count()).toBe(1);

    await row("s2").getByRole("button", { name: "Remove" }).click();
    await eventually(() => row("s2").count()).toBe(0);
    expect((await callsOf(stub, "remove_schedule"))[0].args).toEqual({ scheduleId: "s2" });

    await stub.answer("list_schedules", { value: [list[0], list[2]] });
    await stub.answer("remove_schedule", { error: "File system error: Input/output error (os error 5)" });
    await row("s3").getByRole("button", { name: "Remove" }).click();
    await eventually(() => dialog.locator("[data-schedules-status]").innerText()).toBe(
      "File system error: Input/output error (os error 5)",
    );
    await eventually(() => row("s3").count()).toBe(1);
    expect(await row("s2").count()).toBe(0);

    // A schedule without any link exports nothing.
    await row("s3").getByRole("button", { name: "Export links (TXT)" }).click();
    await row("s1").getByRole("button", { name: "Export links (TXT)" }).click();
    await eventually(() => dialog.locator("[data-schedules-status]").innerText()).toBe("Links exported.");
    expect((await callsOf(stub, "export_link_list")).map((c) => c.args)).toEqual([
      { urls: list[0].videos.map((v) => v.webpageUrl) },
    ]);

    await stub.answer("export_link_list", { error: "File system error: disk full" });
    await row("s1").getByRole("button", { name: "Export links (TXT)" }).click();
    await eventually(() => dialog.locator("[data-schedules-status]").innerText()).toBe("File system error: disk full");
  });

  it("says why the stored schedules cannot be read instead of calling them none", async () => {
    const unreadable = "File system error: Input/output error (os error 5)";
    const stub = await open({ answers: { list_schedules: { error: unreadable } } });
    const page = stub.page;
    await nav(stub, "schedule").click();
    const dialog = page.getByRole("dialog", { name: "Schedules" });
    await eventually(async () => (await callsOf(stub, "list_schedules")).length).toBe(2);
    await eventually(() => dialog.getByRole("alert").innerText()).toBe(
      `The scheduled downloads could not be read. ${unreadable}`,
    );
    await eventually(() => dialog.innerText()).not.toContain("No scheduled downloads yet.");

    // Readable again: the list comes back and the error goes.
    await stub.answer("list_schedules", { value: list });
    await page.keyboard.press("Escape");
    await nav(stub, "schedule").click();
    await eventually(() => dialog.locator("[data-schedule]").count()).toBe(3);
    expect(await dialog.locator("[data-schedules-error]").count()).toBe(0);

    // A later failure keeps the list the view had and says why beside it.
    await stub.answer("list_schedules", { error: unreadable });
    await stub.emit("schedule://updated", null);
    await eventually(() => dialog.locator("[data-schedules-error]").count()).toBe(1);
    expect(await dialog.locator("[data-schedule]").count()).toBe(3);
  });
});

describe("settings", () => {
  it("saves every field exactly as edited", async () => {
    const stub = await open({ answers: { save_settings: { value: DEFAULT_SETTINGS, hold: true }, choose_download_directory: { value: "/media/videos" } } });
    const page = stub.page;
    await nav(stub, "settings").click();
    const select = (name: string) => page.getByRole("combobox", { name, exact: true });
    const toggle = (name: string) => page.getByRole("switch", { name, exact: true }).click();
    await select("Theme").selectOption("system");
    await select("Glow thickness").selectOption("medium");
    await toggle("Card color glow");
    await eventually(() => select("Glow thickness").count()).toBe(0);
    await select("Language").selectOption("pt");
    await page.getByRole("button", { name: "Browse" }).click();
    await eventually(() => page.getByRole("textbox", { name: "Download location" }).inputValue()).toBe("/media/videos");
    await page.getByRole("slider", { name: "Parallel downloads" }).fill("1");
    await eventually(() => page.getByText("Parallel downloads (1)").count()).toBe(1);
    await toggle("Skip existing files");
    await toggle("Create playlist folder");
    await select("Default format").selectOption("mp3");
    await select("Default quality").selectOption("720");
    await toggle("Embed metadata");
    await select("Subtitles").selectOption("all");
    await select("Audio-only format").selectOption("m4a");
    await select("Authentication").selectOption("browser");
    await select("Browser").selectOption("firefox");
    await select("Authentication").selectOption("none");
    await eventually(() => select("Browser").count()).toBe(0);
    await toggle("Global shortcuts");
    const rebind = page.getByRole("button", { name: "Rebind: Download audio only" });
    await rebind.click();
    await page.keyboard.press("Control+Alt+KeyK");
    await toggle("Enable technical logs");
    await toggle("Debug mode");
    // The theme waits for the save.
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");

    await page.getByRole("button", { name: "Save" }).click();
    await eventually(async () => (await callsOf(stub, "save_settings")).length).toBe(1);
    expect((await callsOf(stub, "save_settings"))[0].args).toEqual({
      settings: {
        ...DEFAULT_SETTINGS,
        theme: "system",
        language: "pt",
        downloadDirectory: "/media/videos",
        parallelDownloads: 1,
        skipExisting: false,
        createPlaylistFolder: false,
        defaultFormat: "mp3",
        defaultQuality: "720",
        embedMetadata: false,
        subtitles: "all",
        audioOnlyFormat: "m4a",
        authMode: "none",
        browser: "firefox",
        enableTechnicalLogs: true,
        debugMode: true,
        globalShortcutsEnabled: true,
        shortcutDownloadAudio: "CommandOrControl+Alt+K",
        cardGlow: false,
        cardGlowWidth: "medium",
      },
    });
    await stub.release("save_settings", { value: { ...DEFAULT_SETTINGS, theme: "light", language: "pt" } });
    await eventually(async () => [
      await page.locator("[data-settings-status]").innerText(),
      await page.evaluate(() => document.documentElement.dataset.theme),
    ]).toEqual(["Definições guardadas.", "light"]);
  });

  it("records a shortcut from key presses, keeping Tab and Escape", async () => {
    const stub = await open();
    const page = stub.page;
    await nav(stub, "settings").click();
    const rebind = page.getByRole("button", { name: "Rebind: Download video" });
    const keys = page.locator("[data-shortcut-keys]").first();
    await eventually(() => keys.innerText()).toBe("Ctrl + Shift + D");
    await rebind.click();
    await eventually(() => keys.innerText()).toBe("Press keys...");
    for (const key of ["Tab", "Shift+Numpad7", "F5", "Control"]) {
      await page.keyboard.press(key);
      await eventually(() => keys.innerText()).toBe("Press keys...");
      expect(await rebind.evaluate((el) => el === document.activeElement)).toBe(true);
    }
    // The browser's keyboard has no F13; the event is made by hand.
    await rebind.dispatchEvent("keydown", { key: "F13", code: "F13", ctrlKey: true, bubbles: true });
    await eventually(() => keys.innerText()).toBe("Press keys...");
    await page.keyboard.press("Escape");
    await eventually(() => keys.innerText()).toBe("Ctrl + Shift + D");
    await rebind.click();
    await page.keyboard.press("Alt+F5");
    await eventually(() => keys.innerText()).toBe("Alt + F5");
    await rebind.click();
    await page.keyboard.press("Control+Alt+Shift+Digit7");
    await eventually(() => keys.innerText()).toBe("Ctrl + Alt + Shift + 7");
    // Leaving the button ends the recording.
    await rebind.click();
    await page.getByRole("button", { name: "Save" }).focus();
    await eventually(() => keys.innerText()).toBe("Ctrl + Alt + Shift + 7");
  });

  it("drops the draft on leaving and shows a shortcut error with the stored settings", async () => {
    const edited = { ...DEFAULT_SETTINGS, globalShortcutsEnabled: true, shortcutDownloadAudio: "CommandOrControl+Shift+D" };
    const stub = await open({ answers: { save_settings: { error: "The two shortcuts must be different." } } });
    const page = stub.page;
    const shortcutsSwitch = page.getByRole("switch", { name: "Global shortcuts" });
    await nav(stub, "settings").click();
    await shortcutsSwitch.click();
    await nav(stub, "about").click();
    await nav(stub, "settings").click();
    await eventually(() => shortcutsSwitch.getAttribute("aria-checked")).toBe("false");

    await shortcutsSwitch.click();
    await page.getByRole("button", { name: "Rebind: Download audio only" }).click();
    await page.keyboard.press("Control+Shift+KeyD");
    // A refusal after the file was written (a shortcut the desktop would not take): the
    // page shows what is stored.
    await stub.answer("get_settings", { value: edited });
    await page.getByRole("button", { name: "Save" }).click();
    await eventually(() => page.locator("[data-settings-status]").innerText()).toBe("The two shortcuts must be different.");
    expect((await callsOf(stub, "save_settings"))[0].args).toEqual({ settings: edited });
    // The stored settings are read again and then shown.
    await eventually(async () => ({
      reads: (await callsOf(stub, "get_settings")).length,
      on: await shortcutsSwitch.getAttribute("aria-checked"),
      keys: await page.locator("[data-shortcut-keys]").nth(1).innerText(),
    })).toEqual({ reads: 2, on: "true", keys: "Ctrl + Shift + D" });
    // What is stored is what a new opening shows.
    await nav(stub, "about").click();
    await nav(stub, "settings").click();
    await eventually(() => shortcutsSwitch.getAttribute("aria-checked")).toBe("true");
  });

  it("keeps the entry and the error when the core refuses the shortcuts without writing them", async () => {
    const stub = await open({ answers: { save_settings: { error: "The two shortcuts must be different." } } });
    const page = stub.page;
    const shortcutsSwitch = page.getByRole("switch", { name: "Global shortcuts" });
    await nav(stub, "settings").click();
    await shortcutsSwitch.click();
    await page.getByRole("button", { name: "Rebind: Download audio only" }).click();
    await page.keyboard.press("Control+Shift+KeyD");
    await eventually(() => page.locator("[data-shortcut-keys]").nth(1).innerText()).toBe("Ctrl + Shift + D");
    await page.getByRole("button", { name: "Save" }).click();
    await eventually(() => page.locator("[data-settings-status]").innerText()).toBe("The two shortcuts must be different.");
    // The stored settings are read again, found as they were, and the user's entry stays.
    await eventually(async () => ({
      reads: (await callsOf(stub, "get_settings")).length,
      on: await shortcutsSwitch.getAttribute("aria-checked"),
      keys: await page.locator("[data-shortcut-keys]").nth(1).innerText(),
      status: await page.locator("[data-settings-status]").innerText(),
    })).toEqual({ reads: 2, on: "true", keys: "Ctrl + Shift + D", status: "The two shortcuts must be different." });
  });

  it("shows a shortcut the desktop cannot register beside the shortcut fields", async () => {
    const text = "Could not use the shortcut CommandOrControl+Shift+D (another app may own it): global shortcuts are unavailable under Wayland";
    const versions = {
      ...DEFAULT_VERSIONS,
      ytdlp: { installed: true, version: "2025.10.22", path: "/x/yt-dlp" },
      ffmpeg: { installed: true, version: "ffmpeg version 7.1 Copyright (c) 2000-2024", path: "/usr/bin/ffmpeg" },
    };
    const stub = await open({ answers: { save_settings: { error: text }, get_binary_versions: { value: versions } } });
    const page = stub.page;
    await nav(stub, "settings").click();
    await eventually(() => page.locator("[data-version]").allInnerTexts()).toEqual(["2025.10.22", "7.1"]);
    await page.getByRole("button", { name: "Save" }).click();
    await eventually(() => page.locator("[data-shortcut-failure]").innerText()).toBe(text);
    await nav(stub, "about").click();
    await nav(stub, "settings").click();
    await eventually(() => page.locator("[data-shortcut-failure]").count()).toBe(0);
  });
});

describe("diagnostics and about", () => {
  it("shows missing tools and no connection, and installs yt-dlp from the report", async () => {
    const missing = { installed: false, version: null, path: null };
    const first = report({ ytdlp: missing, ffmpeg: { installed: true, version: null, path: "/usr/bin/ffmpeg" }, internet: false, downloadDirectoryValid: false });
    const stub = await open({ answers: { get_diagnostics: { value: first, hold: true }, update_ytdlp: { error: "offline" } } });
    const page = stub.page;
    await nav(stub, "settings").click();
    await page.getByRole("button", { name: "Diagnostics", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Diagnostics" });
    await eventually(() => dialog.innerText()).toContain("Analyzing videos...");
    await stub.answer("get_diagnostics", { value: first });
    await stub.release("get_diagnostics");
    await eventually(() => dialog.locator("[data-diagnostics-row]").count()).toBe(6);
    const rows = await dialog.locator("[data-diagnostics-row]").allInnerTexts();
    expect(rows.map((r) => r.replace(/\s+/g, " ").trim())).toEqual([
      "Halvexa Version 1.2.0",
      "yt-dlp Missing",
      "FFmpeg Installed",
      "FFprobe Installed · ffprobe version 7.1",
      "Internet Unavailable",
      "Download directory Invalid /home/user/Downloads",
    ]);
    await eventually(() => dialog.locator("[data-missing-note]").innerText()).toBe("Required component unavailable");

    await dialog.getByRole("button", { name: "Update yt-dlp" }).click();
    await eventually(async () => (await callsOf(stub, "get_diagnostics")).length).toBe(2);
    await dialog.getByRole("button", { name: "Update yt-dlp" }).waitFor();

    // With yt-dlp there, no install button, but the note stays for the missing FFmpeg.
    await stub.answer("get_diagnostics", { value: report({ ffmpeg: missing }) });
    await dialog.getByRole("button", { name: "Check Again" }).click();
    await eventually(() => dialog.innerText()).toContain("yt-dlp version 7.1");
    expect(await dialog.getByRole("button", { name: "Update yt-dlp" }).count()).toBe(0);
    expect(await dialog.locator("[data-missing-note]").count()).toBe(1);
    await dialog.getByRole("button", { name: "Open application data folder" }).click();
    await eventually(async () => (await callsOf(stub, "open_app_data_folder")).length).toBe(1);
    await page.keyboard.press("Escape");
    await eventually(() => dialog.count()).toBe(0);
  });

  it("checks for and installs an application update, following its progress and failure", async () => {
    const info = { available: true, current: "1.2.0", version: "1.3.0", notes: "Faster\nSmaller", date: null };
    const stub = await open({
      answers: {
        get_binary_versions: { value: DEFAULT_VERSIONS, hold: true },
        app_check_update: { error: "Automatic updates are not set up in this build yet." },
        app_install_update: { error: "Signature check failed.", hold: true },
        "plugin:opener|open_url": { value: null },
      },
    });
    const page = stub.page;
    await nav(stub, "about").click();
    const version = (label: string) => page.locator(`[data-about-version="${label}"]`).innerText();
    expect([await version("App"), await version("yt-dlp"), await version("FFmpeg")]).toEqual(["1.2.0", "Missing", "Missing"]);
    await stub.release("get_binary_versions");

    await page.getByRole("button", { name: "Check for updates" }).click();
    await eventually(() => page.locator("[data-update-message]").innerText()).toBe(
      "Could not check for updates: Automatic updates are not set up in this build yet.",
    );

    await stub.answer("app_check_update", { value: info });
    await page.getByRole("button", { name: "Check for updates" }).click();
    await eventually(() => page.locator("[data-update-message]").innerText()).toBe("Update available: 1.3.0");
    const install = page.locator("[data-install-update]");
    await eventually(() => install.innerText()).toBe("Install 1.3.0");
    await eventually(() => page.locator("[data-update-notes]").innerText()).toBe("Faster\nSmaller");

    await install.click();
    await eventually(() => install.innerText()).toBe("Installing update... 0%");
    await stub.emit("app-update://progress", { downloaded: 50, total: 200 });
    await eventually(() => install.innerText()).toBe("Installing update... 25%");
    await stub.emit("app-update://progress", { downloaded: 10, total: null });
    await eventually(() => install.innerText()).toBe("Installing update...");
    expect(await install.isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Check for updates" }).isDisabled()).toBe(true);
    await stub.release("app_install_update");
    await eventually(() => page.locator("[data-update-message]").innerText()).toBe("Signature check failed.");
    await eventually(() => install.innerText()).toBe("Install 1.3.0");

    await page.getByRole("link", { name: "Halvexa Team" }).click();
    await eventually(async () => (await callsOf(stub, "plugin:opener|open_url")).map((c) => c.args)).toEqual([
      { url: "https://halvexa.app/" },
    ]);
  });

  it("asks before an update cancels downloads that have not finished", async () => {
    const info = { available: true, current: "1.2.0", version: "1.3.0", notes: null, date: null };
    const stub = await open({
      answers: {
        get_queue: { value: [job("a", { status: "downloading" }), job("b", { status: "paused" }), job("c", { status: "completed" })] },
        app_check_update: { value: info },
        app_install_update: { error: "Check your connection.", hold: true },
      },
    });
    const page = stub.page;
    await nav(stub, "about").click();
    const install = page.locator("[data-install-update]");
    await eventually(() => install.innerText()).toBe("Install 1.3.0");
    const confirm = page.getByRole("alertdialog");

    await install.click();
    await eventually(() => confirm.innerText()).toContain(
      "2 downloads have not finished. Installing the update restarts Halvexa and cancels them.",
    );
    await confirm.getByRole("button", { name: "Keep downloading" }).click();
    await eventually(() => confirm.count()).toBe(0);
    expect(await callsOf(stub, "app_install_update")).toEqual([]);

    // One left: asked again, and agreed to.
    await stub.emit("download://status", { taskId: "b", status: "cancelled", error: null, technicalDetails: null, outputPath: null, progress: 0 });
    await install.click();
    await eventually(() => confirm.innerText()).toContain(
      "1 download has not finished. Installing the update restarts Halvexa and cancels it.",
    );
    await confirm.getByRole("button", { name: "Cancel and install" }).click();
    await eventually(() => install.innerText()).toBe("Installing update... 0%");
    expect(await confirm.count()).toBe(0);
    expect((await callsOf(stub, "app_install_update")).map((c) => c.args)).toEqual([{ cancelDownloads: true }]);
    await stub.release("app_install_update");
    await eventually(() => page.locator("[data-update-message]").innerText()).toBe("Check your connection.");

    // Nothing left to cancel: no question, and nothing may be cancelled.
    await stub.emit("download://status", { taskId: "a", status: "completed", error: null, technicalDetails: null, outputPath: "/d/a.mp4", progress: 100 });
    await install.click();
    await eventually(async () => (await callsOf(stub, "app_install_update")).length).toBe(2);
    expect((await callsOf(stub, "app_install_update"))[1].args).toEqual({});
    expect(await confirm.count()).toBe(0);
  });
});
