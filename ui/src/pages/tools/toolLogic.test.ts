import { describe, expect, it } from "vitest";
import type { MediaInfo, ToolJob } from "../../bridge";
import { translator } from "../../texts";
import {
  applyJobToBatch,
  batchCounts,
  canPreview,
  collectToolOptions,
  fileName,
  infoExportPath,
  initialToolFields,
  mediaInfoRows,
  mediaInfoText,
  mediaSummary,
  mergeClearedJobs,
  mergeListedJobs,
  nextBatchItem,
  parseTimeText,
  pendingItem,
  readNumber,
  replaceExtension,
  sortJobs,
  toolInputExtensions,
  toolNotices,
  toolOutputFormats,
  type BatchItem,
  type ToolFields,
} from "./toolLogic";

const t = translator("en");

describe("parseTimeText", () => {
  it.each<[string, number | null]>([
    ["", null],
    ["   ", null],
    ["90", 90],
    ["1:30", 90],
    ["0:90", 90],
    [" 1 : 30 ", 90],
    ["1:02:03", 3723],
    ["1.5", 1.5],
    ["1:-30", 30],
    ["-5", null],
    ["1::2", null],
    ["1:2:3:4", null],
    ["abc", null],
    ["1:3x", null],
    ["0x10", null],
  ])("%j gives %j", (text, seconds) => {
    expect(parseTimeText(text)).toBe(seconds);
  });
});

describe("readNumber", () => {
  it.each<[string, number | null]>([
    ["", 0],
    [" 12.5 ", 12.5],
    ["-2", -2],
    ["+3", 3],
    ["1e3", 1000],
    [".5", 0.5],
    ["abc", null],
    ["1,5", null],
    ["Infinity", null],
    ["1e999", null],
  ])("%j reads as %j", (text, value) => {
    expect(readNumber(text)).toBe(value);
  });
});

describe("collectToolOptions", () => {
  const fields = (over: Partial<ToolFields>): ToolFields => ({ ...initialToolFields, ...over });
  it.each<[string, string, Partial<ToolFields>, unknown]>([
    ["trim with a probed end", "trim", { endText: "95" }, { start: 0, end: 95, fastCopy: true }],
    ["trim with a blank end", "trim", { endText: " " }, { start: 0, end: null, fastCopy: true }],
    ["trim in minutes", "trim", { startText: "0:05", endText: "1:30", fastCopy: false }, { start: 5, end: 90, fastCopy: false }],
    ["trim with a bad end", "trim", { endText: "abc" }, "badTime"],
    ["trim with a bad start", "trim", { startText: "" }, "badTime"],
    ["compress by quality", "compress", {}, { quality: "medium" }],
    ["compress by size", "compress", { compressMode: "size", targetSizeText: "12.5" }, { targetSizeMb: 12.5 }],
    ["compress by an empty size", "compress", { compressMode: "size", targetSizeText: "" }, "badNumber"],
    ["compress by size 0", "compress", { compressMode: "size", targetSizeText: "0" }, "badNumber"],
    ["compress by size -1", "compress", { compressMode: "size", targetSizeText: "-1" }, "badNumber"],
    ["gif defaults", "gif", {}, { start: 0, duration: 5, fps: 12, width: 480 }],
    ["gif frame rate abc", "gif", { gifFpsText: "abc" }, { start: 0, duration: 5, fps: 12, width: 480 }],
    ["gif frame rate 0.4", "gif", { gifFpsText: "0.4" }, { start: 0, duration: 5, fps: 12, width: 480 }],
    ["gif frame rate 24.5", "gif", { gifFpsText: "24.5" }, { start: 0, duration: 5, fps: 25, width: 480 }],
    ["gif empty width", "gif", { gifWidthText: "" }, { start: 0, duration: 5, fps: 12, width: 480 }],
    ["gif negative frame rate", "gif", { gifFpsText: "-3" }, { start: 0, duration: 5, fps: -3, width: 480 }],
    ["gif duration 0", "gif", { gifDurationText: "0" }, "badTime"],
    ["gif duration 1:30", "gif", { gifDurationText: "1:30" }, "badTime"],
    ["gif bad start", "gif", { startText: "x" }, "badTime"],
    ["resize defaults", "resize", {}, { width: 1280, height: -2 }],
    ["resize empty width", "resize", { resizeWidthText: "" }, { width: 0, height: -2 }],
    ["resize 720.6", "resize", { resizeWidthText: "720.6" }, { width: 721, height: -2 }],
    ["resize abc", "resize", { resizeHeightText: "abc" }, "badNumber"],
    ["convertVideo", "convertVideo", { startText: "junk" }, {}],
    ["removeAudio", "removeAudio", {}, {}],
  ])("%s", (_name, tool, over, expected) => {
    const got = collectToolOptions(tool, fields(over));
    if (typeof expected === "string") expect(got).toEqual({ ok: false, message: expected });
    else expect(got).toEqual({ ok: true, options: expected });
  });

  it("sends the options' keys in the request's order", () => {
    const got = collectToolOptions("gif", initialToolFields);
    expect(got.ok && Object.keys(got.options)).toEqual(["start", "duration", "fps", "width"]);
  });
});

describe("formats and extensions", () => {
  it.each<[string, string, string[]]>([
    ["gif", "/v/a.mp4", ["gif"]],
    ["extractAudio", "/v/a.mp4", ["mp3", "m4a", "wav", "opus", "flac"]],
    ["convertAudio", "", ["mp3", "m4a", "wav", "opus", "flac"]],
    ["compress", "/v/a.mkv", ["mp4", "mkv", "webm", "mov"]],
    ["trim", "", ["mp4", "mkv", "webm", "mov"]],
    ["trim", "/v/a.MP4", ["mp4", "mkv", "webm", "mov"]],
    ["trim", "/v/song.FLAC", ["flac"]],
    ["trim", "C:\\v\\song.aac", ["m4a"]],
    ["trim", "/v/song.wma", ["m4a"]],
    ["info", "/v/a.mp4", []],
  ])("%s of %j offers %j", (tool, path, formats) => {
    expect(toolOutputFormats(tool, path)).toEqual(formats);
  });

  it.each<[string, number, string]>([
    ["convertAudio", 17, "mp3"],
    ["trim", 17, "mp4"],
    ["info", 17, "mp4"],
    ["extractAudio", 17, "mp4"],
    ["gif", 9, "mp4"],
    ["resize", 9, "mp4"],
  ])("%s picks from %i extensions starting with %s", (tool, count, first) => {
    const list = toolInputExtensions(tool);
    expect([list.length, list[0]]).toEqual([count, first]);
  });

  it.each<[string, string, string]>([
    ["C:\\v\\clip.MOV", "mp4", "C:\\v\\clip.mp4"],
    ["C:\\v\\clip.mp4", "mp4", "C:\\v\\clip.mp4"],
    ["/home/u/my.dir/clip", "mkv", "/home/u/my.dir/clip"],
    ["/home/u/clip.tar.gz", "webm", "/home/u/clip.tar.webm"],
    ["/home/u/clip.", "mp4", "/home/u/clip."],
  ])("saving %j as %s proposes %j", (input, format, proposed) => {
    expect(replaceExtension(input, format)).toBe(proposed);
  });

  it.each<[string, string]>([
    ["C:\\v\\clip.mp4", "C:\\v\\clip-info.txt"],
    ["/v/noext", "/v/noext-info.txt"],
  ])("the export of %j proposes %j", (input, proposed) => {
    expect(infoExportPath(input)).toBe(proposed);
  });

  it.each<[string, string]>([
    ["C:\\v\\clip.mp4", "clip.mp4"],
    ["/home/u/a b.webm", "a b.webm"],
    ["plain", "plain"],
  ])("the file name of %j is %j", (path, name) => {
    expect(fileName(path)).toBe(name);
  });
});

const INFO: MediaInfo = {
  duration: 95.7,
  width: 1920,
  height: 1080,
  codec: "h264",
  audioCodec: "aac",
  fps: "30000/1001",
  sampleRate: "48000",
  channels: 2,
  bitrate: "1234567",
  format: "mov,mp4,m4a,3gp,3g2,mj2",
  size: 15_000_000,
  hasVideo: true,
  hasAudio: true,
};

const EMPTY: MediaInfo = {
  duration: null,
  width: null,
  height: null,
  codec: null,
  audioCodec: null,
  fps: null,
  sampleRate: null,
  channels: null,
  bitrate: null,
  format: null,
  size: null,
  hasVideo: false,
  hasAudio: false,
};

describe("toolNotices", () => {
  const subs = (text: number, picture: number): MediaInfo => ({
    ...INFO,
    textSubtitles: text,
    pictureSubtitles: picture,
  });
  const said = (tool: string, format: string, info: MediaInfo | null, fast = false) =>
    toolNotices(tool, format, info, fast).map((n) => t(n.key, n.values));
  it.each([
    // Text subtitles go into every video container.
    ["convertVideo", "mp4", subs(2, 0), false, []],
    ["removeAudio", "mov", subs(1, 0), false, []],
    ["trim", "webm", subs(1, 0), false, []],
    // Picture subtitles only into MKV.
    ["compress", "MP4", subs(1, 2), false, ["MP4 files cannot hold picture subtitles; picture subtitle tracks left out: 2. Text subtitles are kept, and MKV keeps all."]],
    ["resize", "webm", subs(0, 1), false, ["WEBM files cannot hold picture subtitles; picture subtitle tracks left out: 1. Text subtitles are kept, and MKV keeps all."]],
    ["convertVideo", "mkv", subs(1, 2), false, []],
    // An audio file or a GIF holds none.
    ["extractAudio", "mp3", subs(1, 1), false, ["MP3 files cannot hold subtitles; subtitle tracks left out: 2."]],
    ["gif", "gif", subs(1, 0), false, ["GIF files cannot hold subtitles; subtitle tracks left out: 1."]],
    // Nothing to say without subtitles, or before the input is known.
    ["extractAudio", "mp3", INFO, false, []],
    ["compress", "mp4", null, false, []],
    ["info", "", subs(1, 1), false, []],
  ] as const)("%s to %s", (tool, format, info, fast, expected) => {
    expect(said(tool, format, info, fast)).toEqual(expected);
  });
  it("says where a fast-copy trim into a video file begins, before its start", () => {
    const keyframes = t("fastCopyCutsAtKeyframes");
    expect(keyframes).toContain("first keyframe at or after the start");
    expect(said("trim", "mp4", INFO, true)).toEqual([keyframes]);
    expect(said("trim", "mkv", null, true)).toEqual([keyframes]);
    expect(said("trim", "mp4", subs(0, 1), true)).toEqual([
      keyframes,
      "MP4 files cannot hold picture subtitles; picture subtitle tracks left out: 1. Text subtitles are kept, and MKV keeps all.",
    ]);
    // An exact trim, and a copy of sound, which cuts where asked.
    expect(said("trim", "mp4", INFO, false)).toEqual([]);
    expect(said("trim", "mp3", INFO, true)).toEqual([]);
  });
});

describe("mediaInfoRows", () => {
  it("gives every row of a full report", () => {
    expect(mediaInfoRows(INFO, "/v/clip.mp4").map((r) => [r.key, r.value])).toEqual([
      ["inputFile", "/v/clip.mp4"],
      ["mediaDuration", "1:35"],
      ["mediaResolution", "1920\u00d71080"],
      ["mediaVideoCodec", "h264"],
      ["fps", "30000/1001"],
      ["mediaAudioCodec", "aac"],
      ["mediaSampleRate", "48000 Hz"],
      ["mediaChannels", "2"],
      ["mediaBitrate", "1235 kb/s"],
      ["mediaContainer", "mov,mp4,m4a,3gp,3g2,mj2"],
      ["mediaSize", "14.3 MB"],
    ]);
  });

  it.each<[string, Partial<MediaInfo>, string[]]>([
    ["nothing known", {}, ["/a", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014"]],
    ["zero counts and sizes", { channels: 0, size: 0, duration: 0, width: 0, height: 720 }, ["/a", "0:00", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "0", "\u2014", "\u2014", "0 B"]],
    ["empty texts", { sampleRate: "", bitrate: "" }, ["/a", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014", "\u2014"]],
  ])("%s", (_name, over, values) => {
    expect(mediaInfoRows({ ...EMPTY, ...over }, "/a").map((r) => r.value)).toEqual(values);
  });
});

describe("mediaInfoText", () => {
  it("aligns the labels to the longest one and puts each value on one line", () => {
    const rows = mediaInfoRows({ ...INFO, codec: "h264\r\n\nmain" }, "C:\\v\\clip.mp4");
    const text = mediaInfoText(rows, t);
    expect(text.split("\n").slice(0, 6)).toEqual([
      "Halvexa \u2014 Media Info",
      "",
      "Input file  : C:\\v\\clip.mp4",
      "Duration    : 1:35",
      "Resolution  : 1920\u00d71080",
      "Video codec : h264 main",
    ]);
    expect(text.endsWith("Size        : 14.3 MB\n")).toBe(true);
  });

  it("uses the labels of the page's language", () => {
    expect(mediaInfoText(mediaInfoRows(INFO, "/a"), translator("pt")).startsWith("Halvexa \u2014 ")).toBe(true);
  });
});

describe("mediaSummary and canPreview", () => {
  it.each<[Partial<MediaInfo>, string]>([
    [{}, ""],
    [{ duration: 95.7, width: 1920, height: 1080, codec: "h264", audioCodec: "aac", size: 2048 }, "1:35 \u00b7 1920\u00d71080 \u00b7 h264 \u00b7 aac \u00b7 2.00 KB"],
    [{ duration: 0, width: 640, height: 0, audioCodec: "opus", size: 0 }, "opus"],
  ])("%j sums up as %j", (over, line) => {
    expect(mediaSummary({ ...EMPTY, ...over })).toBe(line);
  });

  it.each<[MediaInfo | null, string, boolean]>([
    [null, "/v/a.MKV", true],
    [null, "/v/a.avi", true],
    [null, "/v/a.mp3", false],
    [null, "/v/a.ts", false],
    [{ ...EMPTY, width: 640, height: 360 }, "/v/a.mp3", true],
    [{ ...EMPTY, width: 0, height: 360 }, "/v/a.mp4", false],
  ])("%j with %j previews: %s", (info, path, can) => {
    expect(canPreview(info, path)).toBe(can);
  });
});

const job = (id: string, startedAt: string, extra: Partial<ToolJob> = {}): ToolJob => ({
  id,
  tool: "trim",
  status: "running",
  progress: 10,
  inputPath: `/v/${id}.mp4`,
  outputPath: null,
  error: null,
  startedAt,
  ...extra,
});

describe("batch bookkeeping", () => {
  const items = (...statuses: BatchItem["status"][]) =>
    statuses.map((status, i) => ({ ...pendingItem(`/v/${i}.mp4`), status }));

  it.each<[string, BatchItem[], boolean, number]>([
    ["one file is no batch", items("completed"), false, -1],
    ["all pending waits for Start", items("pending", "pending"), false, -1],
    ["a running item waits", items("running", "pending"), false, -1],
    ["after a completed item", items("completed", "pending", "pending"), false, 1],
    ["after a failed item", items("completed", "failed", "pending"), false, 2],
    ["stop requested", items("completed", "pending"), true, -1],
    ["nothing left", items("completed", "failed"), false, -1],
  ])("%s", (_name, list, stop, next) => {
    expect(nextBatchItem(list, stop)).toBe(next);
  });

  it("applies an event to its item only, queued as running", () => {
    const list = [{ ...pendingItem("/a"), jobId: "j1", status: "running" as const }, pendingItem("/b")];
    const next = applyJobToBatch(list, job("j1", "x", { status: "queued", progress: 40, outputPath: "/o" }));
    expect(next).toEqual([{ ...list[0], status: "running", progress: 40, outputPath: "/o", error: null }, list[1]]);
    expect(applyJobToBatch(list, job("other", "x"))).toBe(list);
  });

  it("counts completed and failed items, not cancelled ones", () => {
    expect(batchCounts(items("completed", "failed", "cancelled", "completed"))).toEqual({ done: 2, total: 4, failed: 1 });
  });
});

describe("job list", () => {
  it("sorts newest first by the time text and keeps ties in order", () => {
    const list = sortJobs([job("a", "2026-01-01T10:00:00+00:00"), job("b", "2026-01-01T11:00:00+00:00"), job("c", "2026-01-01T10:00:00+00:00")]);
    expect(list.map((j) => j.id)).toEqual(["b", "a", "c"]);
  });

  it("keeps the event's copy of a job the listing also holds", () => {
    const fromEvent = job("a", "2", { progress: 80 });
    const merged = mergeListedJobs([fromEvent], [job("a", "2", { progress: 5 }), job("b", "1")], new Set(["a"]));
    expect(merged).toEqual([fromEvent, job("b", "1")]);
  });

  it("after a clear keeps new jobs and the kept ones in the page's copy", () => {
    const running = job("run", "3", { progress: 70 });
    const page = [job("new", "4"), running, job("done1", "2", { status: "completed" }), job("done2", "1", { status: "completed" })];
    const noted = new Set(["run", "done1", "done2"]);
    const remaining = [job("run", "3", { progress: 20 }), job("never", "9")];
    expect(mergeClearedJobs(page, noted, remaining)).toEqual([job("new", "4"), running]);
  });
});
