// The tool dialog's and the Tools page's rules that need no component: formats, option
// collection, media information rows, batch bookkeeping and the job list's order.

import type { MediaInfo, ToolJob, ToolName, ToolOptions } from "../../bridge";
import { formatBytes, formatDuration } from "../../components/formatters";
import type { TextKey, Translate } from "../../texts";

/** A media tool of the core, or the page's own media information. */
export type ToolId = ToolName | "info";

const DASH = "\u2014";

export const videoInputExtensions = ["mp4", "mkv", "webm", "mov", "avi", "m4v", "flv", "wmv", "ts"];
export const audioInputExtensions = ["mp3", "m4a", "wav", "opus", "ogg", "flac", "aac", "wma"];

export const batchTools: readonly string[] = [
  "convertVideo",
  "compress",
  "extractAudio",
  "convertAudio",
  "resize",
  "removeAudio",
];

export function toolInputExtensions(tool: string): string[] {
  if (tool === "convertAudio") return [...audioInputExtensions, ...videoInputExtensions];
  if (tool === "trim" || tool === "info" || tool === "extractAudio")
    return [...videoInputExtensions, ...audioInputExtensions];
  return [...videoInputExtensions];
}

/** The text after the last dot of the whole path, lower-cased; empty without a dot. */
export function inputExtension(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
}

const VIDEO_OUT = ["mp4", "mkv", "webm", "mov"];
const AUDIO_OUT = ["mp3", "m4a", "wav", "opus", "flac"];

/** The formats the Output format list offers; the first is the default. */
export function toolOutputFormats(tool: string, inputPath: string): string[] {
  switch (tool) {
    case "gif":
      return ["gif"];
    case "extractAudio":
    case "convertAudio":
      return [...AUDIO_OUT];
    case "trim": {
      const ext = inputExtension(inputPath);
      if (audioInputExtensions.includes(ext)) return [ext === "aac" || ext === "wma" ? "m4a" : ext];
      return [...VIDEO_OUT];
    }
    case "info":
      return [];
    default:
      return [...VIDEO_OUT];
  }
}

export interface ToolNotice {
  key: TextKey;
  values?: Record<string, string | number>;
}

/**
 * What the output will not hold of the input or not do as asked, said before the start: the
 * subtitles a container cannot take (an audio file or a GIF takes none, MP4, MOV and WebM no
 * picture subtitles; text ones go everywhere else), and where a fast-copy cut begins.
 */
export function toolNotices(
  tool: string,
  outputFormat: string,
  info: MediaInfo | null,
  fastCopy: boolean,
): ToolNotice[] {
  const out: ToolNotice[] = [];
  const format = outputFormat.toLowerCase();
  const video = VIDEO_OUT.includes(format);
  if (tool === "trim" && fastCopy && video) out.push({ key: "fastCopyCutsAtKeyframes" });
  const text = info?.textSubtitles ?? 0;
  const picture = info?.pictureSubtitles ?? 0;
  const dropped = !video ? text + picture : format === "mkv" ? 0 : picture;
  if (tool !== "info" && format !== "" && dropped > 0)
    out.push({
      key: video ? "pictureSubtitlesLeftOut" : "subtitlesLeftOut",
      values: { count: dropped, format: format.toUpperCase() },
    });
  return out;
}

/** A format not offered falls back to the first one offered (empty when none is). */
export function effectiveFormat(chosen: string, offered: readonly string[]): string {
  return offered.includes(chosen) ? chosen : (offered[0] ?? "");
}

const NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

/** A field's number: blank reads as 0, anything but a plain decimal number as null. */
export function readNumber(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return 0;
  if (!NUMBER.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

/** Seconds from "90", "1:30" or "1:02:03"; null for anything else or a negative result. */
export function parseTimeText(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const pieces = trimmed.split(":");
  if (pieces.length > 3) return null;
  let value = 0;
  for (const piece of pieces) {
    const p = piece.trim();
    if (p === "" || !NUMBER.test(p)) return null;
    value = value * 60 + Number(p);
  }
  return Number.isFinite(value) && value >= 0 ? value : null;
}

export interface ToolFields {
  startText: string;
  endText: string;
  fastCopy: boolean;
  compressMode: "quality" | "size";
  qualityPreset: "high" | "medium" | "low";
  targetSizeText: string;
  gifFpsText: string;
  gifWidthText: string;
  gifDurationText: string;
  resizeWidthText: string;
  resizeHeightText: string;
}

export const initialToolFields: ToolFields = {
  startText: "0",
  endText: "",
  fastCopy: true,
  compressMode: "quality",
  qualityPreset: "medium",
  targetSizeText: "25",
  gifFpsText: "12",
  gifWidthText: "480",
  gifDurationText: "5",
  resizeWidthText: "1280",
  resizeHeightText: "-2",
};

export type CollectedOptions = { ok: true; options: ToolOptions } | { ok: false; message: TextKey };

/** The `options` of a tool's request from the dialog's fields, or the message to show. */
export function collectToolOptions(tool: string, f: ToolFields): CollectedOptions {
  const fail = (message: TextKey): CollectedOptions => ({ ok: false, message });
  switch (tool) {
    case "trim": {
      const start = parseTimeText(f.startText);
      const end = parseTimeText(f.endText);
      const endBlank = f.endText.trim() === "";
      if (start === null || (!endBlank && end === null)) return fail("badTime");
      return { ok: true, options: { start, end: endBlank ? null : end, fastCopy: f.fastCopy } };
    }
    case "compress": {
      if (f.compressMode === "size") {
        const size = readNumber(f.targetSizeText);
        if (size === null || size <= 0) return fail("badNumber");
        return { ok: true, options: { targetSizeMb: size } };
      }
      return { ok: true, options: { quality: f.qualityPreset } };
    }
    case "gif": {
      const start = parseTimeText(f.startText);
      const duration = readNumber(f.gifDurationText);
      if (start === null || duration === null || duration <= 0) return fail("badTime");
      const orDefault = (text: string, fallback: number) => {
        const n = readNumber(text);
        const rounded = n === null ? 0 : Math.round(n);
        return rounded === 0 ? fallback : rounded;
      };
      return {
        ok: true,
        options: { start, duration, fps: orDefault(f.gifFpsText, 12), width: orDefault(f.gifWidthText, 480) },
      };
    }
    case "resize": {
      const width = readNumber(f.resizeWidthText);
      const height = readNumber(f.resizeHeightText);
      if (width === null || height === null) return fail("badNumber");
      return { ok: true, options: { width: Math.round(width), height: Math.round(height) } };
    }
    default:
      return { ok: true, options: {} };
  }
}

export interface InfoRow {
  key: TextKey;
  value: string;
}

const present = (v: number | null | undefined): v is number => v !== null && v !== undefined;

export function mediaInfoRows(info: MediaInfo, inputPath: string): InfoRow[] {
  const text = (v: string | null | undefined) => (v === null || v === undefined ? DASH : v);
  const bitrate = info.bitrate ? readNumber(info.bitrate) : null;
  return [
    { key: "inputFile", value: inputPath },
    { key: "mediaDuration", value: present(info.duration) ? formatDuration(info.duration) : DASH },
    {
      key: "mediaResolution",
      value: info.width && info.height ? `${info.width}\u00d7${info.height}` : DASH,
    },
    { key: "mediaVideoCodec", value: text(info.codec) },
    { key: "fps", value: text(info.fps) },
    { key: "mediaAudioCodec", value: text(info.audioCodec) },
    { key: "mediaSampleRate", value: info.sampleRate ? `${info.sampleRate} Hz` : DASH },
    { key: "mediaChannels", value: present(info.channels) ? String(info.channels) : DASH },
    { key: "mediaBitrate", value: bitrate !== null ? `${Math.round(bitrate / 1000)} kb/s` : DASH },
    { key: "mediaContainer", value: text(info.format) },
    { key: "mediaSize", value: present(info.size) ? formatBytes(info.size) : DASH },
  ];
}

/** The exported text: a heading, a blank line, then one aligned "label : value" line per row. */
export function mediaInfoText(rows: readonly InfoRow[], t: Translate): string {
  const labels = rows.map((r) => t(r.key));
  const width = Math.max(0, ...labels.map((l) => l.length));
  const lines = [`Halvexa \u2014 ${t("mediaInfo")}`, ""];
  rows.forEach((row, i) => {
    lines.push(`${labels[i].padEnd(width)} : ${row.value.replace(/[\r\n]+/g, " ")}`);
  });
  return lines.join("\n") + "\n";
}

/** The short line under the input button. */
export function mediaSummary(info: MediaInfo): string {
  const parts: string[] = [];
  if (info.duration) parts.push(formatDuration(info.duration));
  if (info.width && info.height) parts.push(`${info.width}\u00d7${info.height}`);
  if (info.codec) parts.push(info.codec);
  if (info.audioCodec) parts.push(info.audioCodec);
  if (info.size) parts.push(formatBytes(info.size));
  return parts.join(" \u00b7 ");
}

/** Whether the editors can show a picture: by the probe when there is one, else by the name. */
export function canPreview(info: MediaInfo | null, inputPath: string): boolean {
  if (info) return Boolean(info.width && info.height);
  return /\.(mp4|mkv|webm|mov|m4v|avi)$/i.test(inputPath);
}

const EXTENSION = /\.[^./\\]+$/;

export function replaceExtension(path: string, format: string): string {
  return EXTENSION.test(path) ? path.replace(EXTENSION, `.${format}`) : path;
}

export function infoExportPath(inputPath: string): string {
  return `${inputPath.replace(EXTENSION, "")}-info.txt`;
}

/** The last part of a path after "\" or "/". */
export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

// Batch runs.

export type BatchStatus = "pending" | "running" | "completed" | "failed" | "cancelled";

export interface BatchItem {
  path: string;
  status: BatchStatus;
  progress: number;
  outputPath: string | null;
  error: string | null;
  jobId?: string;
}

export const pendingItem = (path: string): BatchItem => ({
  path,
  status: "pending",
  progress: 0,
  outputPath: null,
  error: null,
});

/** Every item that follows `job` takes its state; "queued" counts as running. */
export function applyJobToBatch(items: BatchItem[], job: ToolJob): BatchItem[] {
  if (!items.some((item) => item.jobId === job.id)) return items;
  return items.map((item) =>
    item.jobId === job.id
      ? {
          ...item,
          progress: job.progress ?? 0,
          outputPath: job.outputPath,
          error: job.error,
          status: job.status === "queued" ? "running" : job.status,
        }
      : item,
  );
}

/** The index of the item the batch runs next, or -1 when it waits or has ended. */
export function nextBatchItem(items: readonly BatchItem[], stopRequested: boolean): number {
  if (items.length < 2 || stopRequested) return -1;
  if (items.some((i) => i.status === "running")) return -1;
  if (!items.some((i) => i.status !== "pending")) return -1;
  return items.findIndex((i) => i.status === "pending");
}

export function batchCounts(items: readonly BatchItem[]) {
  return {
    done: items.filter((i) => i.status === "completed").length,
    total: items.length,
    failed: items.filter((i) => i.status === "failed").length,
  };
}

export const isActiveJob = (job: ToolJob | null | undefined) =>
  job?.status === "running" || job?.status === "queued";

// The Tools page's job list.

/** Newest first by the start time text; equal times keep their order. */
export function sortJobs(jobs: readonly ToolJob[]): ToolJob[] {
  return [...jobs].sort((a, b) => (a.startedAt < b.startedAt ? 1 : a.startedAt > b.startedAt ? -1 : 0));
}

export function upsertJob(jobs: readonly ToolJob[], job: ToolJob): ToolJob[] {
  return sortJobs([job, ...jobs.filter((j) => j.id !== job.id)]);
}

/** Adds the listed jobs not already known from an event, whose copy is newer. */
export function mergeListedJobs(
  jobs: readonly ToolJob[],
  listed: readonly ToolJob[],
  seen: ReadonlySet<string>,
): ToolJob[] {
  const have = new Set(jobs.map((j) => j.id));
  return sortJobs([...jobs, ...listed.filter((j) => !seen.has(j.id) && !have.has(j.id))]);
}

/**
 * The list after a clear: jobs that came in during the call, then the noted jobs the core kept,
 * in the page's copy where it has one.
 */
export function mergeClearedJobs(
  jobs: readonly ToolJob[],
  noted: ReadonlySet<string>,
  remaining: readonly ToolJob[],
): ToolJob[] {
  const fresh = jobs.filter((j) => !noted.has(j.id));
  const kept = remaining
    .filter((j) => noted.has(j.id))
    .map((j) => jobs.find((mine) => mine.id === j.id) ?? j);
  return sortJobs([...fresh, ...kept]);
}
