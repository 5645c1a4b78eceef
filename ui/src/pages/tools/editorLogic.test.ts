import { describe, expect, it } from "vitest";
import {
  clampTrimRange,
  formatTrimTime,
  matchingPreset,
  presetSize,
  previewFits,
  previewSource,
  timeAtPointer,
  timelineLength,
} from "./editorLogic";

describe("clampTrimRange", () => {
  it.each<[string, number, number, number, [number, number]]>([
    ["start dragged past the end pushes the end", 25, 20, 100, [25, 25.1]],
    ["end dragged below the start stops after it", 10, 5, 100, [10, 10.1]],
    ["start at the very end stops before it", 100, 20, 100, [99.9, 100]],
    ["end past the length", 10, 130, 100, [10, 100]],
    ["negative start", -2, 20, 100, [0, 20]],
    ["no length", 10, 20, 0, [0, 0]],
    ["negative length", 10, 20, -5, [0, 0]],
    ["a length shorter than the gap", 0, 0.05, 0.05, [0, 0.05]],
    ["two decimals", 1.23456, 7.891011, 100, [1.23, 7.89]],
    ["end at 99.8 plus a step", 10, 100.3, 100, [10, 100]],
  ])("%s", (_name, start, end, duration, [s, e]) => {
    expect(clampTrimRange(start, end, duration)).toEqual({ start: s, end: e });
  });
});

describe("formatTrimTime", () => {
  it.each<[number, string]>([
    [0, "0:00.0"],
    [75.25, "1:15.3"],
    [3725.5, "1:02:05.5"],
    [59.97, "1:00.0"],
    [3600, "1:00:00.0"],
    [-4, "0:00.0"],
    [9.96, "0:10.0"],
    [610, "10:10.0"],
  ])("%d s reads %s", (seconds, text) => {
    expect(formatTrimTime(seconds)).toBe(text);
  });
});

describe("timeline", () => {
  it.each<[number, number | null, number]>([
    [120, 95.7, 120],
    [Number.NaN, 95.7, 95.7],
    [Infinity, 95.7, 95.7],
    [0, null, 0],
    [0, 0, 0],
  ])("player %d and probe %j give %d", (player, known, length) => {
    expect(timelineLength(player, known)).toBe(length);
  });

  it.each<[number, number]>([
    [150, 50],
    [90, 0],
    [400, 100],
    [100, 0],
  ])("a pointer at %d is at %d s", (x, t) => {
    expect(timeAtPointer(x, 100, 100, 100)).toBe(t);
  });

  it("has no time without a length", () => {
    expect(timeAtPointer(150, 100, 100, 0)).toBe(0);
  });
});

describe("presetSize", () => {
  it.each<[number, number, number, [number, number]]>([
    [1920, 1080, 720, [1280, 720]],
    [1080, 1920, 720, [720, 1280]],
    [1440, 1080, 480, [640, 480]],
    [0, 0, 480, [854, 480]],
    [0, 0, 1080, [1920, 1080]],
    [0, 0, 720, [1280, 720]],
    [0, 0, 360, [640, 360]],
    [1920, 0, 360, [640, 360]],
    [500, 500, 360, [360, 360]],
    [1000, 3, 1080, [360000, 1080]],
    [3, 1000, 1080, [1080, 360000]],
    [853, 480, 360, [640, 360]],
  ])("%d x %d at %dp gives %j", (w, h, p, [width, height]) => {
    expect(presetSize(w, h, p)).toEqual({ width, height });
  });

  it.each<[number, number, string, string, number | null]>([
    [1920, 1080, "1280", "-2", null],
    [1920, 1080, "1280", "720", 720],
    [0, 0, "854", "480", 480],
    [1920, 1080, "1280.0", "720", null],
  ])("%d x %d with %s x %s matches %j", (w, h, width, height, preset) => {
    expect(matchingPreset(w, h, width, height)).toBe(preset);
  });
});

describe("previewSource", () => {
  const asset = (p: string) => `asset://localhost/${encodeURIComponent(p)}`;
  const broken = () => {
    throw new Error("no bridge");
  };
  it.each<[string, (p: string) => string, string]>([
    ["/home/u/a b.mp4", asset, "asset://localhost/%2Fhome%2Fu%2Fa%20b.mp4"],
    ["C:\\v\\clip.mp4", asset, "asset://localhost/C%3A%5Cv%5Cclip.mp4"],
    ["https://x.test/a.mp4", asset, "https://x.test/a.mp4"],
    ["blob:abc", asset, "blob:abc"],
    ["data:video/mp4;base64,AA", asset, "data:video/mp4;base64,AA"],
    ["/home/u/a.mp4", broken, "/home/u/a.mp4"],
  ])("%j loads as %j", (path, convert, src) => {
    expect(previewSource(path, convert)).toBe(src);
  });
});

describe("previewFits", () => {
  it.each<[string | null, number | undefined, boolean]>([
    ["1048576", undefined, true],
    [String(1024 ** 3), undefined, true],
    [String(1024 ** 3 + 1), undefined, false],
    ["100", 99, false],
    [" 99 ", 99, true],
    ["0", undefined, true],
    // Without a length the whole file could be anything.
    [null, undefined, false],
    ["", undefined, false],
    ["-1", undefined, false],
    ["12abc", undefined, false],
  ])("a length of %j within %j fits: %j", (length, limit, fits) => {
    expect(previewFits(length, limit)).toBe(fits);
  });
});
