import { useState, type FormEvent } from "react";
import { Bell, Folder, Pause, Play, Plus, RefreshCw, Trash2 } from "lucide-react";
import type { WatchedPlaylist } from "../bridge";
import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";
import { Toggle } from "../components/Toggle";
import { shortTime } from "./HistoryPage";

export interface WatchPageProps {
  items: WatchedPlaylist[];
  globalPaused: boolean;
  checking: boolean;
  adding: boolean;
  error: string | null;
  onClose: () => void;
  onCheck: () => void;
  onAdd: (link: string, autoDownload: boolean) => void;
  onRemove: (id: string) => void;
  onToggleAuto: (id: string, enabled: boolean) => void;
  onTogglePaused: (id: string, paused: boolean) => void;
  onToggleGlobal: (paused: boolean) => void;
  t: Translate;
}

const button =
  "inline-flex items-center gap-1.5 rounded-lg border border-border px-3 py-1.5 text-sm hover:bg-surface-2 disabled:pointer-events-none disabled:opacity-50";

function AutoRow({ checked, onChange, t }: { checked: boolean; onChange: (v: boolean) => void; t: Translate }) {
  return (
    <div className="flex items-center gap-2 text-sm">
      <Bell aria-hidden="true" size={15} className="shrink-0 text-muted" />
      <span className="min-w-0 flex-1 break-words">{t("autoDownloadNew")}</span>
      <Toggle checked={checked} onChange={onChange} label={t("autoDownloadNew")} />
    </div>
  );
}

export function WatchPage(props: WatchPageProps) {
  const { items, globalPaused, checking, adding, error, onClose, t } = props;
  const [link, setLink] = useState("");
  const [auto, setAuto] = useState(false);
  const blank = link.trim() === "";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (adding || blank) return;
    props.onAdd(link.trim(), auto);
    setLink("");
  };
  const checkDisabled = checking || globalPaused || !items.some((p) => !p.paused);
  return (
    <DialogFrame
      inView
      title={t("watchedPlaylists")}
      onClose={onClose}
      widthClass="w-[640px]"
      footer={
        <div className="flex flex-wrap items-center justify-between gap-2">
          <button
            type="button"
            aria-pressed={globalPaused}
            onClick={() => props.onToggleGlobal(!globalPaused)}
            className={button}
          >
            {globalPaused ? <Play aria-hidden="true" size={15} /> : <Pause aria-hidden="true" size={15} />}
            {globalPaused ? t("resumeAllWatches") : t("pauseAllWatches")}
          </button>
          <button type="button" onClick={props.onCheck} disabled={checkDisabled} className={button}>
            <RefreshCw aria-hidden="true" size={15} />
            {t("checkNow")}
          </button>
        </div>
      }
    >
      <p className="mt-0 mb-3 text-sm break-words text-muted">{t("addPlaylistHelp")}</p>
      {globalPaused ? (
        <p
          role="status"
          className="mt-0 mb-3 rounded-lg border border-warning/40 bg-warning/10 px-3 py-2 text-sm break-words text-warning"
        >
          {t("watchesPausedHint")}
        </p>
      ) : null}
      <form onSubmit={submit} className="mb-3 flex flex-col gap-2 rounded-xl border border-border p-3">
        <div className="flex flex-wrap gap-2">
          <input
            type="text"
            value={link}
            onChange={(e) => setLink(e.target.value)}
            placeholder={t("playlistUrlPlaceholder")}
            aria-label={t("playlistUrlPlaceholder")}
            className="h-9 min-w-48 flex-1 rounded-lg border border-border bg-surface-2 px-3 text-sm text-text"
          />
          <button
            type="submit"
            disabled={adding || blank}
            className="inline-flex h-9 items-center gap-1.5 rounded-lg bg-accent px-3 text-sm font-medium whitespace-nowrap text-white hover:bg-accent-hover disabled:pointer-events-none disabled:opacity-50"
          >
            <Plus aria-hidden="true" size={16} />
            {t("addPlaylist")}
          </button>
        </div>
        <AutoRow checked={auto} onChange={setAuto} t={t} />
      </form>
      {error ? (
        <p role="alert" className="mt-0 mb-3 text-sm break-words text-danger">
          {error}
        </p>
      ) : null}
      {items.length === 0 ? (
        <p className="m-0 py-6 text-center text-sm text-muted">{t("noWatchedPlaylists")}</p>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {items.map((item) => {
            const standby = item.paused || globalPaused;
            return (
              <li key={item.id} data-watch={item.id} className="flex min-w-0 flex-col gap-2 rounded-xl border border-border p-3">
                <div className="flex min-w-0 items-start gap-2">
                  <div className="min-w-0 flex-1">
                    <div className="flex min-w-0 items-center gap-2">
                      <span className="min-w-0 truncate text-sm font-medium" title={item.title}>
                        {item.title}
                      </span>
                      <span
                        data-watch-badge
                        className={`shrink-0 rounded-full px-2 py-0.5 text-xs ${
                          standby ? "bg-warning/15 text-warning" : "bg-success/15 text-success"
                        }`}
                      >
                        {standby ? t("watchStandby") : t("watchActive")}
                      </span>
                    </div>
                    <div className="mt-0.5 text-xs text-muted">
                      {t("lastChecked")}: {item.lastChecked ? shortTime(item.lastChecked) : "—"}
                    </div>
                    {item.outputDir ? (
                      <div className="mt-0.5 flex min-w-0 items-start gap-1 text-xs text-muted" title={item.outputDir}>
                        <Folder aria-hidden="true" size={13} className="mt-px shrink-0" />
                        <span className="min-w-0 break-all">{item.outputDir}</span>
                      </div>
                    ) : null}
                  </div>
                  <button
                    type="button"
                    title={t("unwatchPlaylist")}
                    aria-label={t("unwatchPlaylist")}
                    onClick={() => props.onRemove(item.id)}
                    className="grid size-8 shrink-0 place-items-center rounded-lg text-danger hover:bg-surface-2"
                  >
                    <Trash2 aria-hidden="true" size={16} />
                  </button>
                </div>
                <div className="flex flex-wrap items-center gap-x-4 gap-y-2">
                  <button type="button" onClick={() => props.onTogglePaused(item.id, !item.paused)} className={button}>
                    {item.paused ? <Play aria-hidden="true" size={15} /> : <Pause aria-hidden="true" size={15} />}
                    {item.paused ? t("resumeWatch") : t("pauseWatch")}
                  </button>
                  <div className="min-w-48 flex-1">
                    <AutoRow checked={item.autoDownload} onChange={(v) => props.onToggleAuto(item.id, v)} t={t} />
                  </div>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </DialogFrame>
  );
}
