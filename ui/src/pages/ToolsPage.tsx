import { useEffect, useRef, useState } from "react";
import { Check, CircleX, FolderOpen, LoaderCircle, Search, X } from "lucide-react";
import { api, onToolJob, type ToolJob } from "../bridge";
import type { Translate } from "../texts";
import { catalogueEntry, toolCatalogue } from "./tools/catalogue";
import { ToolDialog } from "./tools/ToolDialog";
import {
  fileName,
  isActiveJob,
  mergeClearedJobs,
  mergeListedJobs,
  upsertJob,
  type ToolId,
} from "./tools/toolLogic";

export interface ToolsPageProps {
  onOpenFile: (path: string) => void;
  onOpenFolder: (path: string) => void;
  t: Translate;
}

const asText = (error: unknown) => String(error);
// A malformed answer must not take the whole page down.
const asList = (value: unknown): ToolJob[] => (Array.isArray(value) ? value : []);

/** The media tools and the tool jobs of this run. */
export function ToolsPage({ onOpenFile, onOpenFolder, t }: ToolsPageProps) {
  const [jobs, setJobs] = useState<ToolJob[]>([]);
  const [clearing, setClearing] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [openTool, setOpenTool] = useState<ToolId | null>(null);
  const jobsNow = useRef<ToolJob[]>([]);
  jobsNow.current = jobs;
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    let closed = false;
    let unlisten: (() => void) | null = null;
    const seen = new Set<string>();
    onToolJob((payload) => {
      if (closed) return;
      seen.add(payload.id);
      setJobs((list) => upsertJob(list, payload));
    })
      .then(async (stop) => {
        if (closed) {
          stop();
          return;
        }
        unlisten = stop;
        const listed = await api.ffmpegListJobs();
        if (!closed) setJobs((list) => mergeListedJobs(list, asList(listed), seen));
      })
      .catch((error) => {
        if (!closed) setNotice(asText(error));
      });
    return () => {
      closed = true;
      alive.current = false;
      unlisten?.();
    };
  }, []);

  const clearFinished = async () => {
    setClearing(true);
    setNotice(null);
    const noted = new Set(jobsNow.current.map((job) => job.id));
    try {
      const remaining = await api.ffmpegClearJobs();
      if (!alive.current) return;
      setJobs((list) => mergeClearedJobs(list, noted, asList(remaining)));
      setNotice(t("finishedJobsCleared"));
    } catch (error) {
      if (alive.current) setNotice(asText(error));
    } finally {
      if (alive.current) setClearing(false);
    }
  };

  const cancelJob = (id: string) => {
    api.toolsCancelJob(id).catch((error) => {
      if (alive.current) setNotice(asText(error));
    });
  };

  const needle = search.toLowerCase();
  const matches = toolCatalogue.filter(
    (entry) =>
      needle === "" ||
      t(entry.name).toLowerCase().includes(needle) ||
      t(entry.description).toLowerCase().includes(needle),
  );
  const openEntry = openTool ? catalogueEntry(openTool) : undefined;

  return (
    <div className="flex h-full min-h-0 flex-col" data-tools-page>
      <header className="shrink-0 border-b border-border px-6 py-4">
        <h1 className="m-0 text-lg font-semibold">{t("tools")}</h1>
        <p className="m-0 text-sm text-muted">{t("toolsSubtitle")}</p>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
        <label className="mb-3 flex h-9 items-center gap-2 rounded-lg border border-border bg-surface px-3 focus-within:border-accent">
          <Search aria-hidden="true" size={16} className="shrink-0 text-muted" />
          <input
            type="search"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={t("toolsSearch")}
            aria-label={t("toolsSearch")}
            className="min-w-0 flex-1 bg-transparent text-sm text-text outline-none placeholder:text-muted"
          />
        </label>
        {matches.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-10 text-sm text-muted">
            <Search aria-hidden="true" size={48} />
            <p className="m-0">{t("noToolsFound")}</p>
          </div>
        ) : (
          <div className="grid grid-cols-1 gap-2.5 md:grid-cols-2 xl:grid-cols-3">
            {matches.map((entry) => {
              const Icon = entry.icon;
              return (
                <button
                  key={entry.id}
                  type="button"
                  data-tool={entry.id}
                  onClick={() => setOpenTool(entry.id)}
                  className="flex min-w-0 items-start gap-3 rounded-xl border border-border bg-surface p-3 text-left hover:border-accent/60 hover:bg-surface-2"
                >
                  <span className="grid size-9 shrink-0 place-items-center rounded-lg bg-accent/15 text-accent">
                    <Icon aria-hidden="true" size={18} />
                  </span>
                  <span className="flex min-w-0 flex-col">
                    <span className="text-sm font-medium">{t(entry.name)}</span>
                    <span className="text-xs break-words text-muted">{t(entry.description)}</span>
                  </span>
                </button>
              );
            })}
          </div>
        )}
      </div>
      {jobs.length > 0 || notice ? (
        <section
          aria-label={t("recentJobs")}
          data-recent-jobs
          className="max-h-[42%] shrink-0 overflow-y-auto border-t border-border px-6 py-3"
        >
          <div className="flex items-start justify-between gap-3">
            <div className="min-w-0">
              <h2 className="m-0 text-sm font-semibold">{t("recentJobs")}</h2>
              <p className="m-0 text-xs text-muted">{t("clearJobsHint")}</p>
            </div>
            <button
              type="button"
              title={t("clearFinishedJobs")}
              aria-label={t("clearFinishedJobs")}
              disabled={clearing || jobs.length === 0}
              onClick={() => void clearFinished()}
              className="grid size-8 shrink-0 place-items-center rounded-lg text-muted hover:bg-surface-2 hover:text-text disabled:pointer-events-none disabled:opacity-40"
            >
              <X aria-hidden="true" size={16} />
            </button>
          </div>
          {notice ? (
            <p role="status" data-notice className="mt-2 mb-0 text-xs break-words text-muted">
              {notice}
            </p>
          ) : null}
          <ul className="m-0 mt-2 flex list-none flex-col gap-2 p-0">
            {jobs.map((job) => (
              <JobItem key={job.id} job={job} t={t} onCancel={cancelJob} onOpenFolder={onOpenFolder} />
            ))}
          </ul>
        </section>
      ) : null}
      {openTool && openEntry ? (
        <ToolDialog
          toolId={openTool}
          title={t(openEntry.name)}
          onClose={() => setOpenTool(null)}
          onOpenFile={onOpenFile}
          onOpenFolder={onOpenFolder}
          t={t}
        />
      ) : null}
    </div>
  );
}

const BADGES = {
  running: ["processing", "bg-accent/15 text-accent"],
  queued: ["queued", "bg-accent/15 text-accent"],
  completed: ["jobCompleted", "bg-success/15 text-success"],
  cancelled: ["jobCancelled", "bg-surface-2 text-muted"],
} as const;

function JobItem({
  job,
  t,
  onCancel,
  onOpenFolder,
}: {
  job: ToolJob;
  t: Translate;
  onCancel: (id: string) => void;
  onOpenFolder: (path: string) => void;
}) {
  const active = isActiveJob(job);
  const entry = catalogueEntry(job.tool);
  const name = entry ? t(entry.name) : job.tool;
  const shownPath = job.outputPath ?? job.inputPath;
  const [badgeKey, badgeClass] =
    BADGES[job.status as keyof typeof BADGES] ?? (["jobFailed", "bg-danger/15 text-danger"] as const);
  const progress = Math.min(100, Math.max(0, job.progress ?? 0));
  return (
    <li data-job-item={job.id} data-status={job.status} className="flex min-w-0 flex-col gap-1.5 rounded-lg border border-border bg-surface px-3 py-2">
      <div className="flex min-w-0 items-center gap-2.5">
        {active ? (
          <LoaderCircle aria-hidden="true" size={16} className="shrink-0 animate-spin text-accent motion-reduce:animate-none" />
        ) : job.status === "completed" ? (
          <Check aria-hidden="true" size={16} className="shrink-0 text-success" />
        ) : (
          <CircleX aria-hidden="true" size={16} className="shrink-0 text-muted" />
        )}
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm">{name}</div>
          <div className="truncate text-xs text-muted" title={shownPath}>
            {fileName(shownPath)}
          </div>
        </div>
        <span data-badge className={`shrink-0 rounded-full px-2 py-0.5 text-xs ${badgeClass}`}>
          {t(badgeKey)}
        </span>
        {active ? (
          <button
            type="button"
            onClick={() => onCancel(job.id)}
            className="shrink-0 rounded-lg border border-border px-2.5 py-1 text-xs hover:bg-surface-2"
          >
            {t("cancel")}
          </button>
        ) : job.status === "completed" && job.outputPath ? (
          <button
            type="button"
            onClick={() => onOpenFolder(job.outputPath!)}
            className="inline-flex shrink-0 items-center gap-1 rounded-lg border border-border px-2.5 py-1 text-xs hover:bg-surface-2"
          >
            <FolderOpen aria-hidden="true" size={14} />
            {t("openFolder")}
          </button>
        ) : null}
      </div>
      {active ? (
        <div className="flex items-center gap-2">
          <div
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(job.progress ?? 0)}
            aria-label={`${name} ${t("processing")}`}
            className="h-1.5 flex-1 overflow-hidden rounded-full bg-surface-2"
          >
            <div className="h-full origin-left bg-accent" style={{ transform: `scaleX(${progress / 100})` }} />
          </div>
          <span className="w-10 shrink-0 text-right text-xs text-muted tabular-nums">{Math.round(job.progress ?? 0)}%</span>
        </div>
      ) : null}
      {job.error ? <div className="text-xs break-words text-danger">{job.error}</div> : null}
    </li>
  );
}
