import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, type OpenOptions, type StubPage } from "./harness";
import { pageSuite } from "./suite";

// The Tools view and the tool dialog against the stand-in bridge: the requests each form sends,
// batch runs, the job list following events, the information view and its export, the editors.

const suite = pageSuite();
const shots = process.env.HALVEXA_SHOTS;

beforeAll(async () => {
  if (shots) await mkdir(shots, { recursive: true });
});

const job = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  tool: "trim",
  status: "running",
  progress: 0,
  inputPath: `/home/u/Videos/${id}.mp4`,
  outputPath: null,
  error: null,
  startedAt: `2026-12-16T10:00:0${id.length % 10}+00:00`,
  ...extra,
});

const INFO = {
  duration: 95.7,
  width: 1920,
  height: 1080,
  codec: "h264",
  audioCodec: "aac",
  fps: "30",
  sampleRate: "48000",
  channels: 2,
  bitrate: "1500000",
  format: "mov,mp4,m4a,3gp,3g2,mj2",
  size: 15_000_000,
  hasVideo: true,
  hasAudio: true,
};

async function openTools(options: OpenOptions = {}): Promise<StubPage> {
  const stub = await suite.open({
    ready: "nav",
    ...options,
    answers: { ffmpeg_list_jobs: { value: [] }, ffmpeg_get_media_info: { value: INFO }, ...options.answers },
  });
  await stub.page.locator('nav button[data-view="tools"]').click();
  await stub.page.locator("[data-tools-page]").waitFor();
  return stub;
}

async function openTool(stub: StubPage, tool: string) {
  await stub.page.locator(`[data-tool="${tool}"]`).click();
  await stub.page.locator(`[data-tool-dialog="${tool}"]`).waitFor();
}

const dialog = (stub: StubPage) => stub.page.getByRole("dialog");

async function pick(stub: StubPage) {
  await stub.page.locator("[data-input]").click();
}

async function callsOf(stub: StubPage, cmd: string) {
  return (await stub.calls()).filter((c) => c.cmd === cmd).map((c) => c.args as Record<string, unknown>);
}

/** The requests sent to tools_start_job, as JSON texts so the key order counts too. */
async function startRequests(stub: StubPage) {
  return (await callsOf(stub, "tools_start_job")).map((a) => JSON.stringify(a.request));
}

/** Waits until the page's state passes the check, as long as the suite's polls wait. */
const until = async (check: () => Promise<boolean>) => {
  await expect.poll(check).toBe(true);
};

describe("the tool list", () => {
  it("shows nine tools, no job section without jobs, and filters by name or description", async () => {
    const stub = await openTools();
    const page = stub.page;
    expect(await page.locator("[data-tool]").count()).toBe(9);
    expect(await page.locator("[data-recent-jobs]").count()).toBe(0);
    await page.getByRole("searchbox").fill("AUDIO");
    await expect.poll(() => page.locator("[data-tool]").evaluateAll((els) => els.map((e) => e.getAttribute("data-tool")))).toEqual([
      "extractAudio",
      "convertAudio",
      "removeAudio",
    ]);
    await page.getByRole("searchbox").fill("nothing like this");
    await page.getByText("No tools match your search.").waitFor();
    expect(await page.locator("[data-tool]").count()).toBe(0);
  });
});

describe("each tool's form", () => {
  type Case = [tool: string, act: (stub: StubPage) => Promise<void>, request: Record<string, unknown>];
  const field = (stub: StubPage, label: string) => dialog(stub).getByLabel(label, { exact: true });
  const base = (tool: string, inputPath: string, format: string, options: unknown) => ({
    tool,
    inputPath,
    outputPath: "",
    format,
    options,
  });
  const CASES: Case[] = [
    ["trim", async () => {}, base("trim", "/v/clip.mp4", "mp4", { start: 0, end: 95, fastCopy: true })],
    ["trim", async (s) => {
      await field(s, "End time (seconds)").fill("");
      await field(s, "Fast copy (no re-encoding)").click();
    }, base("trim", "/v/clip.mp4", "mp4", { start: 0, end: null, fastCopy: false })],
    ["trim", async (s) => {
      await field(s, "Start time (seconds)").fill("0:05");
      await field(s, "End time (seconds)").fill("1:30");
      await field(s, "Output format").selectOption("webm");
    }, base("trim", "/v/clip.mp4", "webm", { start: 5, end: 90, fastCopy: true })],
    ["compress", async () => {}, base("compress", "/v/clip.mkv", "mp4", { quality: "medium" })],
    ["compress", async (s) => {
      await field(s, "Compress by").selectOption("size");
      await field(s, "Target size (MB)").fill("12.5");
      await field(s, "Output format").selectOption("mkv");
    }, base("compress", "/v/clip.mkv", "mkv", { targetSizeMb: 12.5 })],
    ["compress", async (s) => {
      await field(s, "Quality preset").selectOption("high");
    }, base("compress", "/v/clip.mkv", "mp4", { quality: "high" })],
    ["convertVideo", async (s) => {
      await field(s, "Output format").selectOption("mov");
    }, base("convertVideo", "/v/clip.mkv", "mov", {})],
    ["gif", async () => {}, base("gif", "/v/clip.mp4", "gif", { start: 0, duration: 5, fps: 12, width: 480 })],
    ["gif", async (s) => {
      await field(s, "Start time (seconds)").fill("1:02");
      await field(s, "Duration (seconds)").fill("2.5");
      await field(s, "FPS").fill("24.5");
      await field(s, "Width").fill("");
    }, base("gif", "/v/clip.mp4", "gif", { start: 62, duration: 2.5, fps: 25, width: 480 })],
    ["extractAudio", async () => {}, base("extractAudio", "/v/clip.mkv", "mp3", {})],
    ["convertAudio", async (s) => {
      await field(s, "Output format").selectOption("flac");
    }, base("convertAudio", "/v/clip.mkv", "flac", {})],
    ["resize", async () => {}, base("resize", "/v/clip.mkv", "mp4", { width: 1280, height: -2 })],
    ["resize", async (s) => {
      await field(s, "New width").fill("720.6");
      await field(s, "New height").fill("");
    }, base("resize", "/v/clip.mkv", "mp4", { width: 721, height: 0 })],
    ["removeAudio", async () => {}, base("removeAudio", "/v/clip.mkv", "mp4", {})],
  ];

  it.each(CASES)("%s sends its request", async (tool, act, request) => {
    const stub = await openTools({
      answers: {
        choose_file: { value: "/v/clip.mp4" },
        choose_files: { value: ["/v/clip.mkv"] },
        tools_start_job: { value: job("j1", { tool }) },
      },
    });
    await openTool(stub, tool);
    await pick(stub);
    await dialog(stub).locator("[data-summary]").waitFor();
    await act(stub);
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await dialog(stub).getByText("Processing... 0%").waitFor();
    expect(await startRequests(stub)).toEqual([JSON.stringify(request)]);
    const picker = tool === "trim" || tool === "gif" ? "choose_file" : "choose_files";
    const args = (await callsOf(stub, picker))[0];
    expect(args.title).toBe(tool === "trim" || tool === "gif" ? "Select file" : "Select file(s)");
    expect((args.filters as Array<{ name: string }>)[0].name).toBe("Media files");
  });

  it.each<[string, string, string, string]>([
    ["trim", "End time (seconds)", "abc", "Use seconds (90) or minutes:seconds (1:30)."],
    ["gif", "Duration (seconds)", "1:30", "Use seconds (90) or minutes:seconds (1:30)."],
    ["resize", "New width", "abc", "Enter a valid number."],
  ])("%s with %s = %j shows the message and sends nothing", async (tool, label, text, message) => {
    const stub = await openTools({
      answers: { choose_file: { value: "/v/clip.mp4" }, choose_files: { value: ["/v/clip.mp4"] } },
    });
    await openTool(stub, tool);
    await pick(stub);
    await field(stub, label).fill(text);
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await expect.poll(() => dialog(stub).getByRole("alert").textContent()).toBe(message);
    expect(await startRequests(stub)).toEqual([]);
  });

  it("hides the format list for gif and an audio trim, and proposes a save path from the format", async () => {
    const stub = await openTools({
      answers: {
        choose_file: { value: "C:\\v\\song.aac" },
        save_file: { value: "C:\\out\\picked.m4a" },
        tools_start_job: { value: job("j1") },
      },
    });
    await openTool(stub, "trim");
    await pick(stub);
    await dialog(stub).getByTitle("C:\\v\\song.aac", { exact: true }).waitFor();
    expect(await dialog(stub).getByLabel("Output format").count()).toBe(0);
    await dialog(stub).locator("[data-save-to]").click();
    await dialog(stub).getByText("C:\\out\\picked.m4a").waitFor();
    expect((await callsOf(stub, "save_file"))[0]).toEqual({
      title: "Save output as",
      defaultPath: "C:\\v\\song.m4a",
      filters: [{ name: "M4A", extensions: ["m4a"] }],
    });
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await until(async () => (await startRequests(stub)).length === 1);
    expect(JSON.parse((await startRequests(stub))[0])).toMatchObject({ outputPath: "C:\\out\\picked.m4a", format: "m4a" });
  });

  it("says before the start what the output cannot hold and where a fast copy begins", async () => {
    const stub = await openTools({
      answers: {
        choose_file: { value: "/v/film.mkv" },
        save_file: { value: "/v/cut.webm" },
        ffmpeg_get_media_info: { value: { ...INFO, textSubtitles: 1, pictureSubtitles: 2 } },
      },
    });
    const notices = () =>
      dialog(stub)
        .locator("[data-notice]")
        .evaluateAll((els) => els.map((e) => e.getAttribute("data-notice")));
    await openTool(stub, "trim");
    await pick(stub);
    await dialog(stub).getByTitle("/v/film.mkv", { exact: true }).waitFor();
    // MP4 first: a fast copy begins at a keyframe, and picture subtitles cannot go.
    await expect.poll(notices).toEqual(["fastCopyCutsAtKeyframes", "pictureSubtitlesLeftOut"]);
    await dialog(stub)
      .getByText("MP4 files cannot hold picture subtitles; picture subtitle tracks left out: 2.", { exact: false })
      .waitFor();
    await dialog(stub).getByRole("switch", { name: "Fast copy (no re-encoding)", exact: true }).click();
    await expect.poll(notices).toEqual(["pictureSubtitlesLeftOut"]);
    await dialog(stub).getByLabel("Output format").selectOption("mkv");
    await expect.poll(notices).toEqual([]);
    // A chosen file's own type counts.
    await dialog(stub).locator("[data-save-to]").click();
    await dialog(stub).getByText("/v/cut.webm").waitFor();
    await expect.poll(notices).toEqual(["pictureSubtitlesLeftOut"]);
    expect(await startRequests(stub)).toEqual([]);
  });

  it("empties a chosen output path when the format changes", async () => {
    const stub = await openTools({
      answers: { choose_files: { value: ["C:\\v\\clip.MOV"] }, save_file: { value: "C:\\v\\other.mp4" } },
    });
    await openTool(stub, "convertVideo");
    await pick(stub);
    await dialog(stub).locator("[data-save-to]").click();
    await dialog(stub).getByText("C:\\v\\other.mp4").waitFor();
    expect((await callsOf(stub, "save_file"))[0].defaultPath).toBe("C:\\v\\clip.mp4");
    await dialog(stub).getByLabel("Output format").selectOption("webm");
    await dialog(stub).getByText("Next to the original file").waitFor();
  });
});

describe("a single run", () => {
  it("follows the job's events to completion and offers its output", async () => {
    const stub = await openTools({
      answers: { choose_file: { value: "/v/clip.mp4" }, tools_start_job: { value: job("j1") } },
    });
    await openTool(stub, "trim");
    await pick(stub);
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await dialog(stub).getByText("Processing... 0%").waitFor();
    await stub.emit("tools://job", job("other", { progress: 90 }));
    await stub.emit("tools://job", job("j1", { progress: 37.4 }));
    await dialog(stub).getByText("Processing... 37%").waitFor();
    // The Tools page's list follows the same events.
    await stub.page.locator('[data-job-item="j1"] [role="progressbar"][aria-valuenow="37"]').waitFor();
    expect(await dialog(stub).locator("[data-input]").isDisabled()).toBe(true);
    await dialog(stub).getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => callsOf(stub, "tools_cancel_job")).toEqual([{ jobId: "j1" }]);
    await stub.emit("tools://job", job("j1", { status: "completed", progress: 100, outputPath: "/v/clip_trimmed.mp4" }));
    await dialog(stub).getByText("Job completed").waitFor();
    await dialog(stub).getByRole("button", { name: "Open output" }).click();
    await dialog(stub).getByRole("button", { name: "Open Folder" }).click();
    await expect.poll(() => callsOf(stub, "open_file")).toEqual([{ path: "/v/clip_trimmed.mp4" }]);
    await expect.poll(() => callsOf(stub, "open_folder")).toEqual([{ path: "/v/clip_trimmed.mp4" }]);
    await expect.poll(() => dialog(stub).getByRole("button", { name: "Start", exact: true }).isEnabled()).toBe(true);
    await expect.poll(() => stub.page.locator('[data-job-item="j1"] [data-badge]').textContent()).toBe("Job completed");
  });

  it("shows a start failure's text and stays ready", async () => {
    const stub = await openTools({
      answers: {
        choose_file: { value: "/v/clip.mp4" },
        tools_start_job: { error: "The output file must be different from the input file." },
      },
    });
    await openTool(stub, "gif");
    await pick(stub);
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await expect.poll(() => dialog(stub).getByRole("alert").textContent()).toBe("The output file must be different from the input file.");
    await expect.poll(() => dialog(stub).getByRole("button", { name: "Start", exact: true }).isEnabled()).toBe(true);
  });

  it("is not left busy by a job that ends before its start call answers", async () => {
    const stub = await openTools({
      answers: { choose_file: { value: "/v/clip.mp4" }, tools_start_job: { value: job("j1"), hold: true } },
    });
    await openTool(stub, "trim");
    await pick(stub);
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await until(async () => (await startRequests(stub)).length === 1);
    await stub.emit("tools://job", job("j1", { progress: 50 }));
    await stub.emit("tools://job", job("j1", { status: "failed", progress: 50, error: "FFmpeg could not process this file: bad" }));
    await stub.release("tools_start_job");
    await dialog(stub).getByText("Job failed").waitFor();
    await dialog(stub).getByText("FFmpeg could not process this file: bad").waitFor();
    await expect.poll(() => dialog(stub).getByRole("button", { name: "Start", exact: true }).isEnabled()).toBe(true);
  });
});

describe("a batch run", () => {
  const files = (n: number) => Array.from({ length: n }, (_, i) => `/v/file${i + 1}.mkv`);
  const statuses = (stub: StubPage) =>
    dialog(stub).locator("[data-item]").evaluateAll((els) => els.map((e) => e.getAttribute("data-item")));

  it("runs the files one after another and goes on after a failed start", async () => {
    const stub = await openTools({
      answers: { choose_files: { value: files(3) } },
      queues: {
        tools_start_job: [
          { value: job("j1", { tool: "compress" }) },
          { error: "This output file type is not supported by this tool." },
          { value: job("j3", { tool: "compress" }) },
        ],
      },
    });
    await openTool(stub, "compress");
    await pick(stub);
    await dialog(stub).getByText("3 files selected").waitFor();
    expect(await statuses(stub)).toEqual(["pending", "pending", "pending"]);
    expect(await dialog(stub).locator("[data-summary]").count()).toBe(0);
    await expect.poll(() => callsOf(stub, "ffmpeg_get_media_info")).toEqual([{ path: "/v/file1.mkv" }]);
    await dialog(stub).getByText("Each result is saved next to its original file.").waitFor();
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await until(async () => (await statuses(stub))[0] === "running" && (await startRequests(stub)).length === 1);
    await stub.emit("tools://job", job("j1", { status: "completed", progress: 100, outputPath: "/v/file1_compressed.mp4" }));
    await until(async () => (await statuses(stub)).join() === "completed,failed,running");
    await until(async () => (await startRequests(stub)).length === 3);
    await stub.emit("tools://job", job("j3", { status: "completed", progress: 100, outputPath: "/v/file3_compressed.mp4" }));
    await expect.poll(() => dialog(stub).locator("[data-batch-summary]").textContent()).toBe("2 of 3 done · 1 failed");
    expect(await dialog(stub).locator('[data-item="failed"] span[title]').getAttribute("title")).toBe(
      "This output file type is not supported by this tool.",
    );
    expect((await startRequests(stub)).map((r) => JSON.parse(r).inputPath)).toEqual(files(3));
    expect(JSON.parse((await startRequests(stub))[0])).toEqual({
      tool: "compress",
      inputPath: "/v/file1.mkv",
      outputPath: "",
      format: "mp4",
      options: { quality: "medium" },
    });
    await dialog(stub).locator("[data-batch]").getByRole("button", { name: "Open Folder" }).click();
    await expect.poll(() => callsOf(stub, "open_folder")).toEqual([{ path: "/v/file1_compressed.mp4" }]);
  });

  it("stops: pending files turn cancelled at once, the running one when the core says so", async () => {
    const stub = await openTools({
      answers: { choose_files: { value: files(4) } },
      queues: { tools_start_job: [{ value: job("j1") }, { value: job("j2") }] },
    });
    await openTool(stub, "removeAudio");
    await pick(stub);
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await until(async () => (await startRequests(stub)).length === 1);
    await stub.emit("tools://job", job("j1", { status: "completed", progress: 100, outputPath: "/v/a.mp4" }));
    await until(async () => (await startRequests(stub)).length === 2);
    await stub.emit("tools://job", job("j2", { progress: 20 }));
    await dialog(stub).locator('[data-item="running"]').getByText("20%").waitFor();
    await dialog(stub).getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => statuses(stub)).toEqual(["completed", "running", "cancelled", "cancelled"]);
    await expect.poll(() => callsOf(stub, "tools_cancel_job")).toEqual([{ jobId: "j2" }]);
    await stub.emit("tools://job", job("j2", { status: "cancelled", progress: 20 }));
    await until(async () => (await statuses(stub)).join() === "completed,cancelled,cancelled,cancelled");
    await expect.poll(() => dialog(stub).locator("[data-batch-summary]").textContent()).toBe("1 of 4 done · 0 failed");
    expect(await startRequests(stub)).toHaveLength(2);
  });

  it("applies an end event that comes before the start call answers", async () => {
    const stub = await openTools({
      answers: { choose_files: { value: files(2) } },
      queues: { tools_start_job: [{ value: job("j1"), hold: true }, { value: job("j2") }] },
    });
    await openTool(stub, "extractAudio");
    await pick(stub);
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await until(async () => (await startRequests(stub)).length === 1);
    await stub.emit("tools://job", job("j1", { status: "completed", progress: 100, outputPath: "/v/file1_audio.mp3" }));
    await stub.release("tools_start_job", { value: job("j1") });
    await until(async () => (await startRequests(stub)).length === 2);
    await expect.poll(async () => (await statuses(stub))[0]).toBe("completed");
  });

  it("leaves the rest pending when an option turns invalid during the run", async () => {
    const stub = await openTools({
      answers: { choose_files: { value: files(3) } },
      queues: { tools_start_job: [{ value: job("j1") }] },
    });
    await openTool(stub, "compress");
    await pick(stub);
    await dialog(stub).getByLabel("Compress by").selectOption("size");
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await until(async () => (await startRequests(stub)).length === 1);
    await dialog(stub).getByLabel("Target size (MB)").fill("0");
    await stub.emit("tools://job", job("j1", { status: "completed", progress: 100 }));
    await until(async () => (await statuses(stub)).join() === "completed,pending,pending");
    await expect.poll(() => dialog(stub).getByRole("button", { name: "Start", exact: true }).isEnabled()).toBe(true);
    expect(await startRequests(stub)).toHaveLength(1);
  });
});

describe("the job list", () => {
  it("lists, follows events, cancels and clears finished jobs", async () => {
    const listed = [
      job("run", { startedAt: "2026-12-16T10:00:03+00:00", progress: 10 }),
      job("done1", { tool: "gif", status: "completed", progress: 100, outputPath: "C:\\out\\a.gif", startedAt: "2026-12-16T10:00:02+00:00" }),
      job("bad", { tool: "resize", status: "failed", error: "FFmpeg could not process this file.", startedAt: "2026-12-16T10:00:01+00:00" }),
      job("gone", { tool: "mystery", status: "cancelled", startedAt: "2026-12-16T10:00:00+00:00" }),
    ];
    const stub = await openTools({
      answers: {
        ffmpeg_list_jobs: { value: listed },
        ffmpeg_clear_jobs: { value: [listed[0]], hold: true },
        tools_cancel_job: { error: "No such job." },
      },
    });
    const page = stub.page;
    const items = () => page.locator("[data-job-item]").evaluateAll((els) => els.map((e) => e.getAttribute("data-job-item")));
    await page.locator('[data-job-item="gone"]').waitFor();
    expect(await items()).toEqual(["run", "done1", "bad", "gone"]);
    expect(await page.locator('[data-job-item="gone"]').textContent()).toContain("mystery");
    expect(await page.locator('[data-job-item="bad"]').textContent()).toContain("FFmpeg could not process this file.");
    expect(await page.locator('[data-job-item="done1"] [data-badge]').textContent()).toBe("Job completed");
    expect(await page.locator('[data-job-item="gone"] [data-badge]').textContent()).toBe("Cancelled");
    expect(await page.locator('[data-job-item="gone"] button').count()).toBe(0);

    await stub.emit("tools://job", job("run", { startedAt: "2026-12-16T10:00:03+00:00", progress: 64.6 }));
    await page.getByRole("progressbar", { name: "Trim/Cut Processing..." }).and(page.locator('[aria-valuenow="65"]')).waitFor();
    await stub.emit("tools://job", job("newest", { startedAt: "2026-12-16T11:00:00+00:00" }));
    await until(async () => (await items())[0] === "newest");

    await page.locator('[data-job-item="done1"]').getByRole("button", { name: "Open Folder" }).click();
    await expect.poll(() => callsOf(stub, "open_folder")).toEqual([{ path: "C:\\out\\a.gif" }]);
    await page.locator('[data-job-item="run"]').getByRole("button", { name: "Cancel" }).click();
    await page.locator("[data-notice]").getByText("No such job.").waitFor();
    expect(await callsOf(stub, "tools_cancel_job")).toEqual([{ jobId: "run" }]);

    await page.getByRole("button", { name: "Clear finished jobs" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Clear finished jobs" }).isDisabled()).toBe(true);
    await stub.emit("tools://job", job("during", { startedAt: "2026-12-16T12:00:00+00:00" }));
    await stub.release("ffmpeg_clear_jobs");
    await page.getByText("Finished jobs cleared. Active jobs keep running.").waitFor();
    // "during" came by an event while the core cleared and stays; "newest" was noted and the core
    // dropped it; the core's copy of "run" is older than the page's.
    await expect.poll(items).toEqual(["during", "run"]);
    await expect.poll(() => page.locator('[data-job-item="run"] [role="progressbar"]').getAttribute("aria-valuenow")).toBe("65");
    expect(await callsOf(stub, "ffmpeg_remove_job")).toEqual([]);
  });

  it("keeps the section with its notice and a disabled button when nothing is left", async () => {
    const stub = await openTools({
      answers: {
        ffmpeg_list_jobs: { value: [job("d", { status: "completed" })] },
        ffmpeg_clear_jobs: { value: [] },
      },
    });
    await stub.page.getByRole("button", { name: "Clear finished jobs" }).click();
    await stub.page.getByText("Finished jobs cleared. Active jobs keep running.").waitFor();
    await expect.poll(() => stub.page.locator("[data-job-item]").count()).toBe(0);
    await expect.poll(() => stub.page.getByRole("button", { name: "Clear finished jobs" }).isDisabled()).toBe(true);
  });

  it("shows a listing failure and lists again after coming back", async () => {
    const stub = await openTools({ answers: { ffmpeg_list_jobs: { error: "shutting down" } } });
    await stub.page.locator("[data-notice]").getByText("shutting down").waitFor();
    await stub.answer("ffmpeg_list_jobs", { value: [job("r", { progress: 42 })] });
    await stub.page.locator('nav button[data-view="home"]').click();
    await stub.page.locator('nav button[data-view="tools"]').click();
    await stub.page.locator('[data-job-item="r"] [aria-valuenow="42"]').waitFor();
    const listens = async () =>
      (await stub.calls()).filter((c) => (c.args as { event?: string }).event === "tools://job").map((c) => c.cmd);
    await expect.poll(listens).toEqual(["plugin:event|listen", "plugin:event|unlisten", "plugin:event|listen"]);
  });
});

describe("the information view", () => {
  it("lists the rows and exports them as text", async () => {
    const stub = await openTools({
      answers: { choose_file: { value: "C:\\v\\clip.mp4" }, save_file: { value: "C:\\v\\clip-info.txt" } },
    });
    await openTool(stub, "info");
    expect(await dialog(stub).getByRole("button", { name: "Export to TXT" }).isDisabled()).toBe(true);
    await pick(stub);
    await dialog(stub).locator("[data-info-rows]").waitFor();
    const rows = await dialog(stub).locator("[data-info-rows] dt").allTextContents();
    expect(rows).toEqual([
      "Input file", "Duration", "Resolution", "Video codec", "FPS", "Audio codec",
      "Sample rate", "Channels", "Bitrate", "Container", "Size",
    ]);
    await dialog(stub).getByRole("button", { name: "Export to TXT" }).click();
    await until(async () => (await callsOf(stub, "save_file")).length === 1);
    expect((await callsOf(stub, "save_file"))[0]).toEqual({
      title: "Export to TXT",
      defaultPath: "C:\\v\\clip-info.txt",
      filters: [{ name: "TXT", extensions: ["txt"] }],
      textContents: [
        "Halvexa — Media Info",
        "",
        "Input file  : C:\\v\\clip.mp4",
        "Duration    : 1:35",
        "Resolution  : 1920×1080",
        "Video codec : h264",
        "FPS         : 30",
        "Audio codec : aac",
        "Sample rate : 48000 Hz",
        "Channels    : 2",
        "Bitrate     : 1500 kb/s",
        "Container   : mov,mp4,m4a,3gp,3g2,mj2",
        "Size        : 14.3 MB",
        "",
      ].join("\n"),
    });
    expect(await dialog(stub).getByRole("alert").count()).toBe(0);
    expect(await startRequests(stub)).toEqual([]);
  });

  it("shows a probe failure and keeps Export disabled", async () => {
    const stub = await openTools({
      answers: {
        choose_file: { value: "/v/broken.mp4" },
        ffmpeg_get_media_info: { error: "Could not read media info: Invalid data found when processing input" },
      },
    });
    await openTool(stub, "info");
    await pick(stub);
    await dialog(stub).getByRole("alert").getByText("Could not read media info: Invalid data found when processing input").waitFor();
    expect(await dialog(stub).getByRole("button", { name: "Export to TXT" }).isDisabled()).toBe(true);
  });
});

describe("the trim editor", () => {
  /** Asset reads answered in the page, since the test browser has no asset scheme. */
  async function answerAssets(stub: StubPage, length: number) {
    await stub.page.evaluate((length) => {
      const w = window as unknown as { __fetched: string[]; __revoked: string[] };
      w.__fetched = [];
      w.__revoked = [];
      const real = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const url = String(input);
        if (!url.startsWith("asset:")) return real(input, init);
        w.__fetched.push(url);
        return new Response(new Blob(["clip"], { type: "video/mp4" }), {
          headers: { "Content-Length": String(length) },
        });
      };
      const revoke = URL.revokeObjectURL.bind(URL);
      URL.revokeObjectURL = (url: string) => {
        w.__revoked.push(url);
        revoke(url);
      };
    }, length);
  }
  const fetched = (stub: StubPage) =>
    stub.page.evaluate(() => (window as unknown as { __fetched: string[] }).__fetched);
  const revoked = (stub: StubPage) =>
    stub.page.evaluate(() => (window as unknown as { __revoked: string[] }).__revoked);

  async function trimOpen(info = INFO, length = 4) {
    const stub = await openTools({
      answers: { choose_file: { value: "/home/u/a b.mp4" }, ffmpeg_get_media_info: { value: info } },
    });
    await answerAssets(stub, length);
    await openTool(stub, "trim");
    await pick(stub);
    await dialog(stub).locator("[data-trim-editor]").waitFor();
    await dialog(stub).getByLabel("End time (seconds)").and(stub.page.locator(`[value="${Math.floor(info.duration)}"]`)).waitFor();
    return stub;
  }
  const text = (stub: StubPage, label: string) => dialog(stub).getByLabel(label, { exact: true }).inputValue();

  it("loads the preview through the asset scheme and moves the handles with the keys", async () => {
    const stub = await trimOpen();
    await dialog(stub).locator("video[data-preview-loaded]").waitFor();
    expect(await fetched(stub)).toEqual(["asset://localhost/%2Fhome%2Fu%2Fa%20b.mp4"]);
    const src = await dialog(stub).locator("video").getAttribute("src");
    expect(src).toMatch(/^blob:/);
    const end = dialog(stub).getByRole("slider", { name: "Set end" });
    expect(await end.getAttribute("aria-valuemax")).toBe("96");
    await end.focus();
    await stub.page.keyboard.press("ArrowRight");
    await expect.poll(() => text(stub, "End time (seconds)")).toBe("1:35.5");
    await stub.page.keyboard.press("Shift+ArrowLeft");
    await expect.poll(() => text(stub, "End time (seconds)")).toBe("1:30.5");
    const start = dialog(stub).getByRole("slider", { name: "Set start" });
    await start.focus();
    await stub.page.keyboard.press("Shift+ArrowLeft");
    await expect.poll(() => text(stub, "Start time (seconds)")).toBe("0:00.0");
    await stub.page.keyboard.press("ArrowRight");
    await expect.poll(() => text(stub, "Start time (seconds)")).toBe("0:00.5");
    await expect.poll(() => dialog(stub).locator("[data-trim-selection]").textContent()).toBe("Selection: 0:00.5 – 1:30.5 (1:30.0)");
  });

  it("releases the preview's blob when the dialog closes", async () => {
    const stub = await trimOpen();
    const src = await dialog(stub).locator("video[data-preview-loaded]").getAttribute("src");
    await stub.page.keyboard.press("Escape");
    await dialog(stub).waitFor({ state: "detached" });
    await expect.poll(() => revoked(stub)).toEqual([src]);
  });

  it("keeps the timeline without a preview for a file too large to load", async () => {
    const stub = await trimOpen(INFO, 1024 ** 3 + 1);
    await expect.poll(() => fetched(stub)).toEqual(["asset://localhost/%2Fhome%2Fu%2Fa%20b.mp4"]);
    expect(await dialog(stub).locator("video").getAttribute("src")).toBeNull();
    expect(await dialog(stub).getByRole("slider", { name: "Set end" }).getAttribute("aria-valuemax")).toBe("96");
  });

  it("drags a handle on the timeline and pushes the end ahead of the start", async () => {
    const stub = await trimOpen({ ...INFO, duration: 100 });
    await dialog(stub).getByLabel("End time (seconds)").fill("20");
    await dialog(stub).getByLabel("Start time (seconds)").fill("10");
    const box = (await dialog(stub).locator("[data-timeline]").boundingBox())!;
    const handle = (await dialog(stub).getByRole("slider", { name: "Set start" }).boundingBox())!;
    const y = box.y + box.height / 2;
    await stub.page.mouse.move(handle.x + handle.width / 2, y);
    await stub.page.mouse.down();
    await stub.page.mouse.move(box.x + box.width * 0.25, y, { steps: 4 });
    await stub.page.mouse.up();
    await expect.poll(() => text(stub, "Start time (seconds)")).toBe("0:25.0");
    await expect.poll(() => text(stub, "End time (seconds)")).toBe("0:25.1");
    // A press away from the handles only moves the playhead.
    await stub.page.mouse.click(box.x + box.width * 0.75, y);
    await expect.poll(() => dialog(stub).locator("[data-trim-clock]").textContent()).toBe("1:15.0 / 1:40.0");
    await dialog(stub).getByRole("button", { name: "Set end", exact: true }).click();
    await expect.poll(() => text(stub, "End time (seconds)")).toBe("1:15.0");
    expect(await text(stub, "Start time (seconds)")).toBe("0:25.0");
  });

  it("shows no editor for a file without a picture", async () => {
    const stub = await openTools({
      answers: {
        choose_file: { value: "/v/song.mp3" },
        ffmpeg_get_media_info: { value: { ...INFO, width: null, height: null, codec: null } },
      },
    });
    await openTool(stub, "trim");
    await pick(stub);
    await dialog(stub).locator("[data-summary]").waitFor();
    expect(await dialog(stub).locator("[data-trim-editor]").count()).toBe(0);
    expect(await dialog(stub).getByLabel("Output format").count()).toBe(0);
  });
});

describe("the editors across picks and playback", () => {
  /** A real 4 s VP8 clip without sound, made with ffmpeg, that the test browser can play. */
  let clip4s = "";
  beforeAll(async () => {
    const dir = await mkdtemp(path.join(os.tmpdir(), "halvexa-clip-"));
    const out = path.join(dir, "short.webm");
    execFileSync("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
      "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=4",
      "-c:v", "libvpx", "-b:v", "200k", out,
    ]);
    clip4s = (await readFile(out)).toString("base64");
    await rm(dir, { recursive: true, force: true });
  });

  /** Asset reads answered in the page: the real clip for paths holding "short", else a file too large to preview. */
  async function answerAssets(stub: StubPage) {
    await stub.page.evaluate((clip) => {
      const bytes = Uint8Array.from(atob(clip), (c) => c.charCodeAt(0));
      const real = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const url = String(input);
        if (!url.startsWith("asset:")) return real(input, init);
        if (url.includes("short")) {
          return new Response(new Blob([bytes], { type: "video/webm" }), {
            headers: { "Content-Length": String(bytes.length) },
          });
        }
        return new Response(new Blob(["x"]), { headers: { "Content-Length": String(1024 ** 3 + 1) } });
      };
    }, clip4s);
  }
  const info = (duration: number) => ({ ...INFO, duration, width: 160, height: 120 });
  const clock = (stub: StubPage) => dialog(stub).locator("[data-trim-clock]").textContent();
  const endText = (stub: StubPage) => dialog(stub).getByLabel("End time (seconds)", { exact: true }).inputValue();

  it("trims a file picked after another by its own length, not the last file's", async () => {
    const stub = await openTools({
      queues: {
        choose_file: [{ value: "/v/short.webm" }, { value: "/v/long.mp4" }],
        ffmpeg_get_media_info: [{ value: info(4) }, { value: info(60) }],
      },
    });
    await answerAssets(stub);
    await openTool(stub, "trim");
    await pick(stub);
    await dialog(stub).locator("video[data-preview-loaded]").waitFor();
    await expect.poll(() => clock(stub)).toBe("0:00.0 / 0:04.0");
    await pick(stub);
    await expect.poll(() => endText(stub)).toBe("60");
    await expect.poll(() => clock(stub)).toBe("0:00.0 / 1:00.0");
    await expect.poll(() => dialog(stub).locator("video").getAttribute("src")).toBeNull();
    await dialog(stub).getByRole("slider", { name: "Set end" }).focus();
    await stub.page.keyboard.press("ArrowLeft");
    await expect.poll(() => endText(stub)).toBe("0:59.5");
  });

  it("sizes the presets of a file picked after another by that file alone", async () => {
    const unsized = { ...INFO, width: null, height: null };
    const stub = await openTools({
      queues: {
        choose_files: [{ value: ["/v/short.webm"] }, { value: ["/v/long.mp4"] }],
        ffmpeg_get_media_info: [{ value: unsized }, { value: unsized }],
      },
    });
    await answerAssets(stub);
    await openTool(stub, "resize");
    await pick(stub);
    const line = () => dialog(stub).locator("[data-resize-line]").textContent();
    await expect.poll(line).toBe("160×120 → 1280×-2");
    await pick(stub);
    await dialog(stub).getByTitle("/v/long.mp4", { exact: true }).waitFor();
    await expect.poll(line).toBe("— → 1280×-2");
  });

  it("plays the selection again with one press after playback stopped at its end", async () => {
    const stub = await openTools({
      answers: { choose_file: { value: "/v/short.webm" }, ffmpeg_get_media_info: { value: info(4) } },
    });
    await answerAssets(stub);
    await openTool(stub, "trim");
    await pick(stub);
    await dialog(stub).locator("video[data-preview-loaded]").waitFor();
    await expect.poll(() => clock(stub)).toBe("0:00.0 / 0:04.0");
    await dialog(stub).getByLabel("End time (seconds)", { exact: true }).fill("1");
    /** Presses Play once and answers where the player stood when it next paused. */
    const playOnce = async () => {
      await stub.page.evaluate(() => {
        const video = document.querySelector<HTMLVideoElement>("[data-trim-editor] video")!;
        const w = window as unknown as { __pausedAt?: Promise<number> };
        w.__pausedAt = new Promise((resolve) =>
          video.addEventListener("pause", () => resolve(video.currentTime), { once: true }),
        );
      });
      await dialog(stub).getByRole("button", { name: "Play / pause" }).click();
      return stub.page.evaluate(() => (window as unknown as { __pausedAt: Promise<number> }).__pausedAt);
    };
    expect(await playOnce()).toBeGreaterThanOrEqual(1);
    // The player stands at the end; one press plays the selection from its start to its end.
    expect(await playOnce()).toBeGreaterThanOrEqual(1);
  });

  it("offers the first format again for an input after one that did not offer the chosen one", async () => {
    const stub = await openTools({
      answers: { tools_start_job: { value: job("j1") } },
      queues: {
        choose_file: [{ value: "/v/clip.mp4" }, { value: "/v/song.mp3" }, { value: "/v/other.mp4" }],
        ffmpeg_get_media_info: [
          { value: INFO },
          { value: { ...INFO, width: null, height: null, codec: null } },
          { value: INFO },
        ],
      },
    });
    await openTool(stub, "trim");
    await pick(stub);
    await dialog(stub).getByLabel("Output format").selectOption("mkv");
    await pick(stub);
    await dialog(stub).getByTitle("/v/song.mp3", { exact: true }).waitFor();
    await expect.poll(() => dialog(stub).getByLabel("Output format").count()).toBe(0);
    await pick(stub);
    await dialog(stub).getByTitle("/v/other.mp4", { exact: true }).waitFor();
    await expect.poll(() => dialog(stub).getByLabel("Output format").inputValue()).toBe("mp4");
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await until(async () => (await startRequests(stub)).length === 1);
    expect(JSON.parse((await startRequests(stub))[0])).toMatchObject({ inputPath: "/v/other.mp4", format: "mp4" });
  });

  it("keeps a job whose start call is pending when a pick is tried meanwhile", async () => {
    const stub = await openTools({
      answers: { tools_start_job: { value: job("j1"), hold: true } },
      queues: { choose_file: [{ value: "/v/clip.mp4" }, { value: "/v/other.mp4" }] },
    });
    await openTool(stub, "gif");
    await pick(stub);
    await dialog(stub).getByTitle("/v/clip.mp4", { exact: true }).waitFor();
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await until(async () => (await startRequests(stub)).length === 1);
    await expect.poll(() => dialog(stub).locator("[data-input]").isDisabled()).toBe(true);
    await dialog(stub).locator("[data-input]").click({ force: true });
    await stub.release("tools_start_job");
    await dialog(stub).getByText("Processing... 0%").waitFor();
    expect(await callsOf(stub, "choose_file")).toHaveLength(1);
    await stub.emit("tools://job", job("j1", { tool: "gif", progress: 40 }));
    await dialog(stub).getByText("Processing... 40%").waitFor();
  });

  it("drops a pick that answers while a start call is pending", async () => {
    const stub = await openTools({
      answers: { tools_start_job: { value: job("j1"), hold: true } },
      queues: { choose_file: [{ value: "/v/clip.mp4" }, { value: "/v/other.mp4", hold: true }] },
    });
    await openTool(stub, "gif");
    await pick(stub);
    await dialog(stub).getByTitle("/v/clip.mp4", { exact: true }).waitFor();
    // The picker is opened, then Start is pressed before it answers.
    await pick(stub);
    await until(async () => (await callsOf(stub, "choose_file")).length === 2);
    await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
    await until(async () => (await startRequests(stub)).length === 1);
    await stub.release("choose_file");
    await stub.release("tools_start_job");
    await dialog(stub).getByText("Processing... 0%").waitFor();
    expect(await dialog(stub).locator("[data-input]").getAttribute("title")).toBe("/v/clip.mp4");
  });
});

describe("the resize picker", () => {
  it("starts on Custom and fills the size of a preset", async () => {
    const stub = await openTools({ answers: { choose_files: { value: ["/v/clip.mp4"] } } });
    await openTool(stub, "resize");
    await pick(stub);
    await dialog(stub).locator("[data-summary]").waitFor();
    expect(await dialog(stub).locator("[data-custom]").getAttribute("data-custom")).toBe("on");
    await dialog(stub).getByRole("button", { name: "720p" }).click();
    await expect.poll(() => dialog(stub).getByLabel("New width").inputValue()).toBe("1280");
    await expect.poll(() => dialog(stub).getByLabel("New height").inputValue()).toBe("720");
    await expect.poll(() => dialog(stub).getByRole("button", { name: "720p" }).getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => dialog(stub).locator("[data-custom]").getAttribute("data-custom")).toBe("off");
    // The source size comes with the file's information, which may answer after the summary.
    await expect.poll(() => dialog(stub).locator("[data-resize-line]").textContent()).toBe("1920×1080 → 1280×720");
  });

  it("is not shown for a batch", async () => {
    const stub = await openTools({ answers: { choose_files: { value: ["/v/a.mp4", "/v/b.mp4"] } } });
    await openTool(stub, "resize");
    await pick(stub);
    await dialog(stub).getByText("2 files selected").waitFor();
    expect(await dialog(stub).locator("[data-resize-picker]").count()).toBe(0);
  });
});

// The view and its dialogs at the smallest and a common window size, in both palettes.
describe.each(["dark", "light"])("the %s palette", (theme) => {
  const SCENES: Array<[string, (stub: StubPage) => Promise<void>]> = [
    ["tools-jobs", async (stub) => {
      await stub.page.locator('[data-job-item="f1"]').waitFor();
    }],
    ["tools-trim", async (stub) => {
      await openTool(stub, "trim");
      await pick(stub);
      await dialog(stub).locator("[data-trim-editor]").waitFor();
      await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
      await stub.emit("tools://job", job("j1", { progress: 42 }));
      await dialog(stub).getByText("42%", { exact: false }).waitFor();
    }],
    ["tools-batch", async (stub) => {
      await stub.queue("tools_start_job", [{ value: job("b1") }, { value: job("b2") }, { value: job("b3") }]);
      await openTool(stub, "compress");
      await pick(stub);
      await dialog(stub).getByRole("button", { name: "Start", exact: true }).click();
      await dialog(stub).locator('[data-item="running"]').waitFor();
      await stub.emit("tools://job", job("b1", { status: "completed", progress: 100, outputPath: "/v/x.mp4" }));
      // The second file's progress means something once its job has been asked for.
      await until(async () => (await startRequests(stub)).length === 2);
      await stub.emit("tools://job", job("b2", { progress: 55 }));
      await dialog(stub).getByText("55%", { exact: true }).waitFor();
    }],
    ["tools-info", async (stub) => {
      await openTool(stub, "info");
      await pick(stub);
      await dialog(stub).locator("[data-info-rows]").waitFor();
    }],
    ["tools-resize", async (stub) => {
      await stub.answer("choose_files", { value: ["/home/user/Videos/a very long file name that keeps going on.mp4"] });
      await openTool(stub, "resize");
      await pick(stub);
      await dialog(stub).locator("[data-resize-picker]").waitFor();
    }],
  ];
  const SIZES = [
    { width: 740, height: 480 },
    { width: 1280, height: 800 },
  ];
  describe.each(SIZES)("at $width x $height", (size) => {
    it.each(SCENES)("%s fits the window", async (name, act) => {
      const long = "/home/user/Videos/" + "a long folder name/".repeat(5) + "clip.mp4";
      const stub = await openTools({
        viewport: size,
        reducedMotion: "reduce",
        answers: {
          get_settings: { value: { ...DEFAULT_SETTINGS, theme } },
          ffmpeg_list_jobs: {
            value: [
              job("r1", { progress: 37, inputPath: long }),
              job("c1", { tool: "gif", status: "completed", progress: 100, outputPath: "/v/clip.gif" }),
              job("f1", { tool: "resize", status: "failed", error: `FFmpeg could not process this file: ${"x".repeat(200)}` }),
            ],
          },
          choose_file: { value: long },
          choose_files: { value: ["/v/one.mkv", "/v/two.mkv", long] },
          tools_start_job: { value: job("j1") },
        },
      });
      await act(stub);
      const measure = () => stub.page.evaluate(() => {
        const doc = document.documentElement;
        const outside = [...document.querySelectorAll("body *")].filter((el) => {
          const r = el.getBoundingClientRect();
          if (r.width === 0 || r.height === 0) return false;
          const clipped = el.closest('[data-pane="main"], [role="dialog"] > div, [data-recent-jobs]');
          return r.left < -1 || r.right > innerWidth + 1 || (!clipped && r.bottom > innerHeight + 1);
        });
        return {
          documentScrolls: doc.scrollHeight > doc.clientHeight || doc.scrollWidth > doc.clientWidth,
          sideways: [...document.querySelectorAll<HTMLElement>('[data-pane="main"], [role="dialog"] > div, [data-recent-jobs]')].some(
            (el) => el.scrollWidth > el.clientWidth,
          ),
          outside: outside.map((el) => el.tagName + (el.className ? `.${String(el.className).split(" ")[0]}` : "")),
        };
      });
      // The scene waits for what it shows; the layout around it may still be settling.
      try {
        await expect.poll(measure).toEqual({ documentScrolls: false, sideways: false, outside: [] });
      } finally {
        if (shots) await stub.page.screenshot({ path: path.join(shots, `${name}-${theme}-${size.width}x${size.height}.png`) });
      }
    });
  });
});
