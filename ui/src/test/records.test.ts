import { describe, expect, it } from "vitest";
import examples from "../../../tests/fixtures/records/records.json";
import type { DownloadJob, DownloadProgressPayload, DownloadStatusPayload, VideoItem } from "../bridge";
import { example, records } from "./records";

// Each list names every key of the page's type once: the type check refuses a list with a key
// missing or extra, and the test refuses an example that differs from the list.
const jobKeys: Record<keyof DownloadJob, true> = {
  id: true,
  videoId: true,
  url: true,
  title: true,
  thumbnail: true,
  duration: true,
  uploader: true,
  quality: true,
  format: true,
  status: true,
  progress: true,
  speed: true,
  eta: true,
  downloadedBytes: true,
  totalBytes: true,
  outputPath: true,
  outputDir: true,
  error: true,
  technicalDetails: true,
  startedAt: true,
  completedAt: true,
  audioLanguage: true,
};
const progressKeys: Record<keyof DownloadProgressPayload, true> = {
  taskId: true,
  status: true,
  progress: true,
  downloadedBytes: true,
  totalBytes: true,
  speed: true,
  eta: true,
  filename: true,
};
const statusKeys: Record<keyof DownloadStatusPayload, true> = {
  taskId: true,
  status: true,
  error: true,
  technicalDetails: true,
  outputPath: true,
  progress: true,
  errorKind: true,
};
const videoKeys: Record<keyof VideoItem, true> = {
  id: true,
  url: true,
  title: true,
  thumbnail: true,
  duration: true,
  uploader: true,
  webpageUrl: true,
  playlistId: true,
  playlistTitle: true,
  playlistIndex: true,
  availableQualities: true,
  available: true,
  unavailableReason: true,
  selected: true,
  audioLanguages: true,
  selectedAudio: true,
};

describe("the examples of the records the core sends", () => {
  it.each([
    ["DownloadJob", jobKeys],
    ["DownloadProgressPayload", progressKeys],
    ["DownloadStatusPayload", statusKeys],
    ["VideoItem", videoKeys],
  ] as const)("%s has every key of the page's type and no other, in the core's order", (name, keys) => {
    expect(Object.keys(records[name])).toEqual(Object.keys(keys));
  });

  it("gives the page a typed example of every record in the file", () => {
    expect(Object.keys(records).sort()).toEqual(Object.keys(examples).sort());
    for (const [name, value] of Object.entries(examples))
      expect(records[name as keyof typeof records]).toEqual(value);
  });

  it("hands out copies a test may change", () => {
    const job = example("DownloadJob");
    job.title = "changed";
    expect(records.DownloadJob.title).not.toBe("changed");
  });
});
