import { describe, expect, it } from "vitest";
import {
  bestQualityLabel,
  formatBytes,
  formatDuration,
  formatEta,
  formatSpeed,
  pad2,
  parseToolVersion,
  qualityLabel,
} from "./formatters";

describe("formatters", () => {
  it.each<[number | null | undefined, string, string]>([
    [59.9, "0:59", "00:59"],
    [65, "1:05", "01:05"],
    [3600, "1:00:00", "1:00:00"],
    [3725, "1:02:05", "1:02:05"],
    [0, "0:00", "00:00"],
    [-1, "--:--", "--:--"],
    [null, "--:--", "--:--"],
    [undefined, "--:--", "--:--"],
    [Number.NaN, "--:--", "--:--"],
    [Number.POSITIVE_INFINITY, "--:--", "--:--"],
  ])("durations of %s", (seconds, duration, eta) => {
    expect(formatDuration(seconds)).toBe(duration);
    expect(formatEta(seconds)).toBe(eta);
  });

  it.each<[number | null, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [10 * 1024, "10.0 KB"],
    [100 * 1024, "100 KB"],
    [1_536_000, "1.46 MB"],
    [1_048_575, "1024 KB"],
    [2 * 1024 ** 5, "2048 TB"],
    [-5, "\u2014"],
    [null, "\u2014"],
  ])("bytes %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each<[number | null, string]>([
    [0, "\u2014"],
    [-1, "\u2014"],
    [null, "\u2014"],
    [2048, "2.00 KB/s"],
  ])("speed %s", (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });

  it("labels qualities", () => {
    expect(qualityLabel("best")).toBe("Best");
    expect(qualityLabel("1080")).toBe("1080p");
    expect(bestQualityLabel([1080, 2160, 720])).toBe("2160p available");
    expect(bestQualityLabel([1400])).toBe("1080p available");
    expect(bestQualityLabel([240])).toBe("240p available");
    expect(bestQualityLabel([])).toBeNull();
  });

  it("pads to two digits", () => {
    expect([pad2(3), pad2(12), pad2(123), pad2(null)]).toEqual(["03", "12", "123", ""]);
  });

  it.each<[string | null, string | null]>([
    ["ffmpeg version 7.1 built with gcc", "7.1"],
    ["ffprobe VERSION 6.0.1-3 Copyright", "6.0.1"],
    ["2025.01.15", "2025.01.15"],
    ["2025.01.15.232736", "2025.01.15"],
    ["ffmpeg version git-2024", "ffmpeg"],
    ["  n7.0 something ", "n7.0"],
    ["   ", null],
    [null, null],
  ])("tool version of %j", (text, version) => {
    expect(parseToolVersion(text)).toBe(version);
  });
});
