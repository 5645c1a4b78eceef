import { useEffect, useRef, useState } from "react";
import { Check, Circle, CircleX, Download, File, FolderOpen, LoaderCircle } from "lucide-react";
import { api, errorText, onToolJob, type MediaInfo, type ToolJob, type ToolName } from "../../bridge";
import { DialogFrame } from "../../components/DialogFrame";
import { Select } from "../../components/Select";
import { Toggle } from "../../components/Toggle";
import type { Translate } from "../../texts";
import { formatTrimTime } from "./editorLogic";
import { ResizePicker } from "./ResizePicker";
import { ToolFormRow, toolFieldClass } from "./ToolFormRow";
import {
  applyJobToBatch,
  batchCounts,
  batchTools,
  canPreview,
  collectToolOptions,
  effectiveFormat,
  fileName,
  infoExportPath,
  initialToolFields,
  inputExtension,
  isActiveJob,
  mediaInfoRows,
  mediaInfoText,
  mediaSummary,
  nextBatchItem,
  parseTimeText,
  pendingItem,
  replaceExtension,
  toolInputExtensions,
  toolNotices,
  toolOutputFormats,
  type BatchItem,
  type ToolFields,
  type ToolId,
} from "./toolLogic";
import { TrimEditor } from "./TrimEditor";

export interface ToolDialogProps {
  toolId: ToolId;
  title: string;
  onClose: () => void;
  onOpenFile: (path: string) => void;
  onOpenFolder: (path: string) => void;
  t: Translate;
}

const failure = (error: unknown) => errorText(error, String(error));
const noop = () => {};

const buttonClass =
  "inline-flex items-center gap-1.5 rounded-lg border border-border px-3 py-1.5 text-sm hover:bg-surface-2 disabled:pointer-events-none disabled:opacity-50";
const mainButtonClass =
  "inline-flex items-center gap-1.5 rounded-lg bg-accent px-4 py-1.5 text-sm font-medium text-white hover:bg-accent-hover disabled:pointer-events-none disabled:opacity-50";
const linkClass = "text-xs text-accent underline-offset-2 hover:underline";

/** Runs one media tool on one or several local files, or shows a file's media information. */
export function ToolDialog({ toolId, title, onClose, onOpenFile, onOpenFolder, t }: ToolDialogProps) {
  const [inputPath, setInputPath] = useState("");
  const [outputPath, setOutputPath] = useState("");
  const [info, setInfo] = useState<MediaInfo | null>(null);
  const [job, setJob] = useState<ToolJob | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [formatChoice, setFormatChoice] = useState("");
  const [fields, setFields] = useState<ToolFields>(initialToolFields);
  const [batch, setBatch] = useState<BatchItem[]>([]);
  const [starting, setStarting] = useState(false);

  const alive = useRef(true);
  const stopRequested = useRef(false);
  // Bumped by each new input, so answers meant for an earlier choice are dropped.
  const generation = useRef(0);
  // Job ids this dialog follows, and events that came before their start call answered.
  const known = useRef(new Set<string>());
  const pendingStarts = useRef(0);
  const early = useRef(new Map<string, ToolJob>());

  const offered = toolOutputFormats(toolId, inputPath);
  const format = effectiveFormat(formatChoice, offered);
  const batchMode = batch.length > 1;
  const batchRunning = batch.some((item) => item.status === "running");
  const busy = isActiveJob(job) || batchRunning;
  const isBatchTool = batchTools.includes(toolId);
  const busyNow = useRef(false);
  busyNow.current = busy;

  const applyJob = (payload: ToolJob) => {
    setJob((current) => (current && current.id === payload.id ? payload : current));
    setBatch((items) => applyJobToBatch(items, payload));
  };

  useEffect(() => {
    alive.current = true;
    let unlisten: (() => void) | null = null;
    let closed = false;
    onToolJob((payload) => {
      if (closed) return;
      if (known.current.has(payload.id)) applyJob(payload);
      else if (pendingStarts.current > 0) early.current.set(payload.id, payload);
    })
      .then((stop) => {
        if (closed) stop();
        else unlisten = stop;
      })
      .catch(noop);
    return () => {
      closed = true;
      alive.current = false;
      unlisten?.();
    };
  }, []);

  /** Registers a started job and hands back the newest state known for it. */
  const adopt = (started: ToolJob): ToolJob => {
    known.current.add(started.id);
    const held = early.current.get(started.id);
    early.current.delete(started.id);
    if (pendingStarts.current === 0) early.current.clear();
    return held ?? started;
  };

  const setField = <K extends keyof ToolFields>(key: K, value: ToolFields[K]) =>
    setFields((f) => ({ ...f, [key]: value }));

  const startItem = (index: number, items: BatchItem[], gen: number) => {
    const collected = collectToolOptions(toolId, fields);
    if (!collected.ok) return;
    const item = items[index];
    setBatch((list) => list.map((it, i) => (i === index ? { ...it, status: "running" } : it)));
    pendingStarts.current += 1;
    api
      .toolsStartJob({
        tool: toolId as ToolName,
        inputPath: item.path,
        outputPath: "",
        format,
        options: collected.options,
      })
      .then(
        (started) => {
          pendingStarts.current -= 1;
          const latest = adopt(started);
          if (!alive.current || gen !== generation.current) return;
          setBatch((list) =>
            applyJobToBatch(
              list.map((it, i) => (i === index ? { ...it, jobId: started.id } : it)),
              latest,
            ),
          );
        },
        (e) => {
          pendingStarts.current -= 1;
          if (pendingStarts.current === 0) early.current.clear();
          if (!alive.current || gen !== generation.current) return;
          setBatch((list) =>
            list.map((it, i) => (i === index ? { ...it, status: "failed", error: failure(e) } : it)),
          );
        },
      );
  };

  // The next file of a batch starts once the one before it has ended.
  useEffect(() => {
    const next = nextBatchItem(batch, stopRequested.current);
    if (next >= 0) startItem(next, batch, generation.current);
    // Only a change of the list moves the batch on.
  }, [batch]);

  const chooseInput = async () => {
    setError(null);
    const filters = [{ name: t("mediaFiles"), extensions: toolInputExtensions(toolId) }];
    let chosen: string;
    let paths: string[] = [];
    try {
      if (isBatchTool) {
        paths = (await api.chooseFiles({ title: t("selectFiles"), filters })) ?? [];
        if (!alive.current || paths.length === 0) return;
        chosen = paths[0];
      } else {
        const path = await api.chooseFile({ title: t("selectFile"), filters });
        if (!alive.current || path === null) return;
        chosen = path;
      }
    } catch (e) {
      if (alive.current) setError(failure(e));
      return;
    }
    // A job being started, or running, belongs to the present input: a pick that answers now
    // (the picker was opened before Start) would take the dialog away from that job.
    if (pendingStarts.current > 0 || busyNow.current) return;
    if (isBatchTool) setBatch(paths.length > 1 ? paths.map(pendingItem) : []);
    // A format the new input does not offer is not kept for a later one that would.
    const nextOffered = toolOutputFormats(toolId, chosen);
    setFormatChoice((current) => (nextOffered.includes(current) ? current : (nextOffered[0] ?? "")));
    generation.current += 1;
    const gen = generation.current;
    stopRequested.current = false;
    setInputPath(chosen);
    setOutputPath("");
    setJob(null);
    setInfo(null);
    try {
      const probed = await api.ffmpegGetMediaInfo(chosen);
      if (!alive.current || gen !== generation.current) return;
      setInfo(probed);
      if (toolId === "trim" && probed.duration) setField("endText", String(Math.floor(probed.duration)));
    } catch (e) {
      if (alive.current && gen === generation.current && toolId === "info") setError(failure(e));
    }
  };

  const chooseOutput = async () => {
    try {
      const path = await api.saveFile({
        title: t("saveOutputAs"),
        defaultPath: outputPath !== "" ? outputPath : replaceExtension(inputPath, format),
        filters: [{ name: format.toUpperCase(), extensions: [format] }],
      });
      if (alive.current && path !== null) setOutputPath(path);
    } catch (e) {
      if (alive.current) setError(failure(e));
    }
  };

  const exportInfo = async () => {
    if (!info) return;
    setError(null);
    try {
      await api.saveFile({
        title: t("exportTxt"),
        defaultPath: infoExportPath(inputPath),
        filters: [{ name: "TXT", extensions: ["txt"] }],
        textContents: mediaInfoText(mediaInfoRows(info, inputPath), t),
      });
    } catch (e) {
      if (alive.current) setError(failure(e));
    }
  };

  const start = () => {
    setError(null);
    const collected = collectToolOptions(toolId, fields);
    if (!collected.ok) {
      setError(t(collected.message));
      return;
    }
    if (batchMode) {
      stopRequested.current = false;
      const reset = batch.map((item) => pendingItem(item.path));
      setBatch(reset);
      startItem(0, reset, generation.current);
      return;
    }
    const gen = generation.current;
    setStarting(true);
    pendingStarts.current += 1;
    api
      .toolsStartJob({ tool: toolId as ToolName, inputPath, outputPath, format, options: collected.options })
      .then(
        (started) => {
          pendingStarts.current -= 1;
          const latest = adopt(started);
          if (!alive.current || gen !== generation.current) return;
          setJob(latest);
        },
        (e) => {
          pendingStarts.current -= 1;
          if (pendingStarts.current === 0) early.current.clear();
          if (alive.current) setError(failure(e));
        },
      )
      .finally(() => {
        if (alive.current) setStarting(false);
      });
  };

  const cancel = () => {
    if (batchMode) {
      stopRequested.current = true;
      const running = batch.find((item) => item.status === "running");
      if (running?.jobId) void api.toolsCancelJob(running.jobId).catch(noop);
      setBatch((items) =>
        items.map((item) => (item.status === "pending" ? { ...item, status: "cancelled" } : item)),
      );
    } else if (job) {
      void api.toolsCancelJob(job.id).catch(noop);
    }
  };

  const inputText = batchMode
    ? t("filesSelected", { count: batch.length })
    : inputPath || t(isBatchTool ? "selectFiles" : "selectFile");

  // The output's type is that of the chosen file when there is one, else the format.
  const outputFormat = outputPath ? inputExtension(outputPath) : format;
  const notices = toolNotices(toolId, outputFormat, batchMode ? null : info, fields.fastCopy);

  const trimStart = parseTimeText(fields.startText) ?? 0;
  const trimEnd = parseTimeText(fields.endText) ?? info?.duration ?? 0;

  const textField = (key: keyof ToolFields, mode: "decimal" | "numeric", placeholder?: string) => (
    <input
      type="text"
      inputMode={mode}
      placeholder={placeholder}
      value={fields[key] as string}
      onChange={(e) => setField(key, e.target.value as never)}
      className={toolFieldClass}
    />
  );

  const rows = () => {
    switch (toolId) {
      case "trim":
        return (
          <>
            <ToolFormRow label={t("startTime")}>{textField("startText", "decimal", "0:00")}</ToolFormRow>
            <ToolFormRow label={t("endTime")}>{textField("endText", "decimal", "1:30")}</ToolFormRow>
            <ToolFormRow label={t("fastCopy")}>
              <Toggle checked={fields.fastCopy} onChange={(v) => setField("fastCopy", v)} label={t("fastCopy")} />
            </ToolFormRow>
          </>
        );
      case "compress":
        return (
          <>
            <ToolFormRow label={t("compressBy")}>
              <Select
                label={t("compressBy")}
                value={fields.compressMode}
                onChange={(v) => setField("compressMode", v as ToolFields["compressMode"])}
              >
                <option value="quality">{t("qualityPreset")}</option>
                <option value="size">{t("targetSize")}</option>
              </Select>
            </ToolFormRow>
            {fields.compressMode === "quality" ? (
              <ToolFormRow label={t("qualityPreset")}>
                <Select
                  label={t("qualityPreset")}
                  value={fields.qualityPreset}
                  onChange={(v) => setField("qualityPreset", v as ToolFields["qualityPreset"])}
                >
                  <option value="high">{t("presetHigh")}</option>
                  <option value="medium">{t("presetMedium")}</option>
                  <option value="low">{t("presetLow")}</option>
                </Select>
              </ToolFormRow>
            ) : (
              <ToolFormRow label={t("targetSize")}>{textField("targetSizeText", "decimal")}</ToolFormRow>
            )}
          </>
        );
      case "gif":
        return (
          <>
            <ToolFormRow label={t("startTime")}>{textField("startText", "decimal")}</ToolFormRow>
            <ToolFormRow label={t("gifDuration")}>{textField("gifDurationText", "decimal")}</ToolFormRow>
            <ToolFormRow label={t("fps")}>{textField("gifFpsText", "numeric")}</ToolFormRow>
            <ToolFormRow label={t("width")}>{textField("gifWidthText", "numeric")}</ToolFormRow>
          </>
        );
      case "resize":
        return (
          <>
            <ToolFormRow label={t("newWidth")}>{textField("resizeWidthText", "numeric")}</ToolFormRow>
            <ToolFormRow label={t("newHeight")}>{textField("resizeHeightText", "numeric")}</ToolFormRow>
            <p className="m-0 text-xs text-muted">{t("resizeHint")}</p>
          </>
        );
      default:
        return null;
    }
  };

  const counts = batchCounts(batch);
  const firstOutput = batch.find((item) => item.outputPath)?.outputPath ?? null;
  const showSummary = !batchRunning && batch.some((item) => item.status !== "pending");

  const footer =
    toolId === "info" ? (
      <div className="flex items-center justify-end gap-2">
        <button type="button" disabled={!info} onClick={() => void exportInfo()} className={buttonClass}>
          <Download aria-hidden="true" size={16} />
          {t("exportTxt")}
        </button>
        <button type="button" onClick={onClose} className={buttonClass}>
          {t("close")}
        </button>
      </div>
    ) : (
      <div className="flex items-center justify-between gap-2">
        {busy ? (
          <button type="button" onClick={cancel} className={buttonClass}>
            {t("cancel")}
          </button>
        ) : (
          <button type="button" onClick={onClose} className={buttonClass}>
            {t("close")}
          </button>
        )}
        <button
          type="button"
          data-start
          disabled={!inputPath || busy || starting}
          onClick={start}
          className={mainButtonClass}
        >
          {busy ? t("processing") : t("startTool")}
        </button>
      </div>
    );

  return (
    <DialogFrame title={title} onClose={onClose} widthClass="w-[560px]" footer={footer}>
      <div className="flex min-w-0 flex-col gap-3" data-tool-dialog={toolId}>
        <div className="flex min-w-0 flex-col gap-1.5">
          <span className="text-xs font-medium text-muted">{t("inputFile")}</span>
          <button
            type="button"
            data-input
            disabled={busy || starting}
            onClick={() => void chooseInput()}
            title={inputPath || undefined}
            className="flex min-w-0 items-center gap-2 rounded-lg border border-dashed border-border px-3 py-2.5 text-left text-sm hover:bg-surface-2 disabled:pointer-events-none disabled:opacity-50"
          >
            <File aria-hidden="true" size={16} className="shrink-0 text-muted" />
            <span className="min-w-0 truncate">{inputText}</span>
          </button>
          {info && !batchMode ? (
            <span data-summary className="text-xs break-words text-muted">
              {mediaSummary(info)}
            </span>
          ) : null}
        </div>

        {toolId === "info" ? (
          info ? (
            <dl data-info-rows className="m-0 grid grid-cols-[minmax(7ch,max-content)_1fr] gap-x-4 gap-y-1 text-sm">
              {mediaInfoRows(info, inputPath).map((row) => (
                <div key={row.key} className="contents">
                  <dt className="text-muted">{t(row.key)}</dt>
                  <dd className="m-0 min-w-0 break-all">{row.value}</dd>
                </div>
              ))}
            </dl>
          ) : null
        ) : (
          <div className="flex min-w-0 flex-col gap-1 rounded-xl border border-border bg-bg/40 px-3 py-2.5">
            {toolId === "trim" && inputPath && canPreview(info, inputPath) ? (
              <div className="pb-2">
                <TrimEditor
                  path={inputPath}
                  knownDuration={info?.duration}
                  start={trimStart}
                  end={trimEnd}
                  onChange={(s, e) =>
                    setFields((f) => ({ ...f, startText: formatTrimTime(s), endText: formatTrimTime(e) }))
                  }
                  labels={{
                    setStart: t("setStartHere"),
                    setEnd: t("setEndHere"),
                    play: t("playPreview"),
                    selection: t("selection"),
                  }}
                />
              </div>
            ) : null}
            {toolId === "resize" && inputPath && !batchMode ? (
              <div className="pb-2">
                <ResizePicker
                  path={inputPath}
                  srcWidth={info?.width}
                  srcHeight={info?.height}
                  width={fields.resizeWidthText}
                  height={fields.resizeHeightText}
                  onChange={(w, h) => setFields((f) => ({ ...f, resizeWidthText: w, resizeHeightText: h }))}
                  customLabel={t("customSize")}
                />
              </div>
            ) : null}
            {rows()}
            {offered.length > 1 ? (
              <ToolFormRow label={t("outputFormat")}>
                <Select
                  label={t("outputFormat")}
                  value={format}
                  onChange={(v) => {
                    setFormatChoice(v);
                    setOutputPath("");
                  }}
                >
                  {offered.map((f) => (
                    <option key={f} value={f}>
                      {f.toUpperCase()}
                    </option>
                  ))}
                </Select>
              </ToolFormRow>
            ) : null}
            {batchMode ? (
              <p className="m-0 py-1.5 text-xs text-muted">{t("batchBesideInput")}</p>
            ) : (
              <div className="flex min-w-0 items-center justify-between gap-3 py-1.5">
                <span className="shrink-0 text-sm">{t("outputFile")}</span>
                <button
                  type="button"
                  data-save-to
                  disabled={!inputPath || busy || starting}
                  onClick={() => void chooseOutput()}
                  title={outputPath || undefined}
                  className={`${buttonClass} min-w-0`}
                >
                  <FolderOpen aria-hidden="true" size={16} className="shrink-0" />
                  <span className="min-w-0 truncate">{outputPath || t("besideInput")}</span>
                </button>
              </div>
            )}
            {notices.map((notice) => (
              <p key={notice.key} data-notice={notice.key} className="m-0 text-xs text-muted">
                {t(notice.key, notice.values)}
              </p>
            ))}
          </div>
        )}

        {batchMode ? (
          <div role="status" data-batch className="flex min-w-0 flex-col gap-1.5 rounded-xl border border-border px-3 py-2.5">
            <ul className="m-0 flex max-h-48 list-none flex-col gap-1 overflow-y-auto p-0">
              {batch.map((item, index) => (
                <li key={`${index}:${item.path}`} data-item={item.status} className="flex min-w-0 items-center gap-2 text-sm">
                  <BatchMark status={item.status} />
                  <span className="min-w-0 flex-1 truncate" title={item.error ?? item.path}>
                    {fileName(item.path)}
                  </span>
                  {item.status === "running" ? (
                    <span className="shrink-0 text-xs text-muted tabular-nums">{Math.round(item.progress)}%</span>
                  ) : null}
                  {item.status === "completed" && item.outputPath ? (
                    <button type="button" className={linkClass} onClick={() => onOpenFile(item.outputPath!)}>
                      {t("openOutput")}
                    </button>
                  ) : null}
                </li>
              ))}
            </ul>
            {showSummary ? (
              <div className="flex items-center justify-between gap-2 border-t border-border pt-1.5 text-xs text-muted">
                <span data-batch-summary>{t("batchSummary", counts)}</span>
                {firstOutput ? (
                  <button type="button" className={linkClass} onClick={() => onOpenFolder(firstOutput)}>
                    {t("openFolder")}
                  </button>
                ) : null}
              </div>
            ) : null}
          </div>
        ) : null}

        {job && !batchMode ? <JobBox job={job} onOpenFile={onOpenFile} onOpenFolder={onOpenFolder} t={t} /> : null}

        {error ? (
          <div role="alert" className="rounded-xl border border-danger/50 bg-danger/10 px-3 py-2 text-sm break-words text-danger">
            {error}
          </div>
        ) : null}
      </div>
    </DialogFrame>
  );
}

function BatchMark({ status }: { status: BatchItem["status"] }) {
  if (status === "running")
    return <LoaderCircle aria-hidden="true" size={16} className="shrink-0 animate-spin text-accent motion-reduce:animate-none" />;
  if (status === "completed") return <Check aria-hidden="true" size={16} className="shrink-0 text-success" />;
  if (status === "pending") return <Circle aria-hidden="true" size={16} className="shrink-0 text-muted" />;
  return <CircleX aria-hidden="true" size={16} className="shrink-0 text-danger" />;
}

function JobBox({
  job,
  onOpenFile,
  onOpenFolder,
  t,
}: {
  job: ToolJob;
  onOpenFile: (path: string) => void;
  onOpenFolder: (path: string) => void;
  t: Translate;
}) {
  const active = isActiveJob(job);
  const progress = job.progress ?? 0;
  return (
    <div role="status" data-job={job.status} className="flex min-w-0 flex-col gap-2 rounded-xl border border-border px-3 py-2.5 text-sm">
      <div className="flex items-center gap-2">
        {active ? (
          <>
            <LoaderCircle aria-hidden="true" size={16} className="animate-spin text-accent motion-reduce:animate-none" />
            <span className="tabular-nums">
              {t("processing")} {Math.round(progress)}%
            </span>
          </>
        ) : job.status === "completed" ? (
          <>
            <Check aria-hidden="true" size={16} className="text-success" />
            <span>{t("jobCompleted")}</span>
          </>
        ) : (
          <>
            <CircleX aria-hidden="true" size={16} className="text-danger" />
            <span>{t(job.status === "cancelled" ? "jobCancelled" : "jobFailed")}</span>
          </>
        )}
      </div>
      {active ? (
        <div className="h-1.5 overflow-hidden rounded-full bg-surface-2">
          <div
            className="h-full origin-left rounded-full bg-accent"
            style={{ transform: `scaleX(${Math.min(100, Math.max(2, progress)) / 100})` }}
          />
        </div>
      ) : null}
      {job.error ? <div className="text-xs break-words text-danger">{job.error}</div> : null}
      {job.status === "completed" && job.outputPath ? (
        <div className="flex min-w-0 flex-col gap-1.5">
          <div className="flex flex-wrap gap-2">
            <button type="button" className={buttonClass} onClick={() => onOpenFile(job.outputPath!)}>
              <File aria-hidden="true" size={16} />
              {t("openOutput")}
            </button>
            <button type="button" className={buttonClass} onClick={() => onOpenFolder(job.outputPath!)}>
              <FolderOpen aria-hidden="true" size={16} />
              {t("openFolder")}
            </button>
          </div>
          <div data-output className="truncate text-xs text-muted" title={job.outputPath}>
            {job.outputPath}
          </div>
        </div>
      ) : null}
    </div>
  );
}
