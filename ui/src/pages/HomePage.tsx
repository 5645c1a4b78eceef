import { useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronUp, ClipboardPaste, Download, LoaderCircle, Music, Video, X } from "lucide-react";
import type { AppSettings, DownloadStats } from "../bridge";
import { pastedWithoutKnownLinks, siteDomains, siteNames, sitesInText, type SiteKey } from "../links";
import type { Translate } from "../texts";
import { GlowCard } from "../components/GlowCard";
import { MediaOptions } from "../components/MediaOptions";
import { formatBytes } from "../components/formatters";

export interface HomePageProps {
  input: string;
  /** Takes the new text, or how to make it from the text the box holds when it is applied. */
  onChange: (text: string | ((current: string) => string)) => void;
  onSubmit: () => void;
  audioOnly: boolean;
  onAudioOnlyChange: (audioOnly: boolean) => void;
  onOptionsChange: (changed: Partial<AppSettings>) => void;
  analyzing: boolean;
  error: string | null;
  stats: DownloadStats | null;
  settings: AppSettings;
  focusNonce: number;
  t: Translate;
}

const SITE_LIST = siteDomains.map(([key]) => siteNames[key]).join(" · ");

/** Rows of the paste box: one per line, between 2 and 6. */
export const pasteBoxRows = (text: string) => Math.min(6, Math.max(2, text.split("\n").length));

/**
 * The paste box after the Paste button: the clipboard's text below what the box held, less
 * the links the box holds already.
 */
export function withPasted(input: string, clip: string): string {
  const before = input.trim();
  const added = pastedWithoutKnownLinks(input, clip).trim();
  if (added === "") return input;
  return before === "" ? added : `${before}\n${added}`;
}

/** Puts `text` over the box's selection, through the editor where it can (so Undo knows it). */
function insertAtCaret(
  box: HTMLTextAreaElement,
  text: string,
  onChange: (text: string | ((current: string) => string)) => void,
) {
  if (document.execCommand?.("insertText", false, text)) return;
  const { selectionStart, selectionEnd, value } = box;
  onChange(value.slice(0, selectionStart) + text + value.slice(selectionEnd));
}

export function SiteBadge({ site }: { site: SiteKey }) {
  return (
    <span
      data-site={site}
      className="inline-flex shrink-0 items-center gap-1.5 rounded-full border border-border bg-surface-2 px-2 py-0.5 text-xs"
    >
      <span aria-hidden="true" className="size-1.5 rounded-full bg-accent" />
      {siteNames[site]}
    </span>
  );
}

export function EmptyDownloads({ analyzing, t }: { analyzing: boolean; t: Translate }) {
  if (analyzing) {
    return (
      <div className="flex flex-col items-center gap-3 py-16 text-sm text-muted">
        <LoaderCircle aria-hidden="true" size={32} className="animate-spin text-accent" />
        {t("analyzing")}
      </div>
    );
  }
  return (
    <div className="flex flex-col items-center gap-3 py-16 text-center">
      <div className="grid size-24 place-items-center rounded-3xl bg-surface-2 text-muted">
        <Download aria-hidden="true" size={40} />
      </div>
      <h2 className="m-0 text-lg font-semibold">{t("emptyTitle")}</h2>
      <p className="m-0 text-sm text-muted">{t("emptySubtitle")}</p>
    </div>
  );
}

const iconButton =
  "grid size-9 shrink-0 place-items-center rounded-lg text-muted hover:bg-surface-2 hover:text-text disabled:pointer-events-none disabled:opacity-50";

/** The start view: the paste box, the format switch, the analyse button and the options. */
export function HomePage(props: HomePageProps) {
  const { input, onChange, onSubmit, audioOnly, onAudioOnlyChange, onOptionsChange } = props;
  const { analyzing, error, stats, settings, focusNonce, t } = props;
  const box = useRef<HTMLTextAreaElement>(null);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const sites = sitesInText(input);
  const codec = settings.audioOnlyFormat === "m4a" ? "M4A" : "MP3";

  useEffect(() => {
    box.current?.focus();
  }, [focusNonce]);

  const paste = async () => {
    let clip: string;
    try {
      clip = await navigator.clipboard.readText();
    } catch {
      return;
    }
    if (clip === "") return;
    // Laid over the box as it is now: links merged while the clipboard was read stay.
    onChange((current) => withPasted(current, clip));
    box.current?.focus();
  };

  const clear = () => {
    onChange("");
    box.current?.focus();
  };

  const formatButton = (pressed: boolean) =>
    `flex h-8 items-center gap-1.5 rounded-md px-2.5 text-xs font-medium ${
      pressed ? "bg-surface text-text shadow-sm" : "text-muted hover:text-text"
    }`;

  return (
    <div className="flex min-h-full flex-col items-center justify-center px-6 py-8">
      <div className="flex w-full max-w-2xl min-w-0 flex-col gap-4">
        <div>
          <h1 className="m-0 text-xl font-semibold">{t("pasteLinkTitle")}</h1>
          <p className="m-0 text-sm text-muted">{SITE_LIST}</p>
        </div>
        <GlowCard glow={settings.cardGlow ?? true} width={settings.cardGlowWidth ?? "thick"}>
          <textarea
            ref={box}
            aria-label={t("pasteLink")}
            placeholder={t("pasteLink")}
            rows={pasteBoxRows(input)}
            value={input}
            disabled={analyzing}
            onChange={(e) => onChange(e.target.value)}
            onPaste={(e) => {
              const box = e.currentTarget;
              const pasted = e.clipboardData.getData("text/plain");
              const kept = pastedWithoutKnownLinks(box.value, pasted);
              if (kept === pasted) return;
              // Links the box holds already (the clipboard watcher put them there) are not
              // pasted twice; the rest goes in where the caret is, as typing would.
              e.preventDefault();
              if (kept.trim() !== "") insertAtCaret(box, kept, onChange);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                if (!analyzing) onSubmit();
              }
            }}
            className="block w-full resize-none rounded-lg border border-transparent bg-transparent p-3 text-text placeholder:text-muted focus:border-accent"
          />
          <div className="flex min-w-0 flex-wrap items-center gap-2 px-1 pt-2">
            <div data-badges="" className="flex min-w-0 grow basis-48 flex-wrap items-center gap-1.5">
              {sites.map((site) => (
                <SiteBadge key={site} site={site} />
              ))}
            </div>
            <div className="ml-auto flex shrink-0 items-center gap-2">
              <div role="group" aria-label={t("format")} className="flex shrink-0 rounded-lg bg-surface-2 p-0.5">
                <button
                  type="button"
                  aria-pressed={!audioOnly}
                  onClick={() => onAudioOnlyChange(false)}
                  className={formatButton(!audioOnly)}
                >
                  <Video aria-hidden="true" size={14} />
                  {t("videoShort")}
                </button>
                <button
                  type="button"
                  aria-pressed={audioOnly}
                  onClick={() => onAudioOnlyChange(true)}
                  className={formatButton(audioOnly)}
                >
                  <Music aria-hidden="true" size={14} />
                  {t("audioShort", { codec })}
                </button>
            </div>
            {input !== "" ? (
              <button
                type="button"
                aria-label={t("clearLinks")}
                title={t("clearLinks")}
                disabled={analyzing}
                onClick={clear}
                className={iconButton}
              >
                <X aria-hidden="true" size={16} />
              </button>
            ) : null}
            <button
              type="button"
              aria-label={t("pasteButton")}
              title={t("pasteButton")}
              onClick={() => void paste()}
              className={iconButton}
            >
              <ClipboardPaste aria-hidden="true" size={16} />
            </button>
            <button
              type="button"
              onClick={onSubmit}
              disabled={analyzing || input.trim() === ""}
              className="flex h-9 shrink-0 items-center gap-2 rounded-lg bg-accent px-4 text-sm font-medium text-white hover:bg-accent-hover disabled:opacity-50"
            >
              {analyzing ? <LoaderCircle aria-hidden="true" size={16} className="animate-spin" /> : null}
              {analyzing ? t("analyzing") : t("analyze")}
            </button>
            </div>
          </div>
        </GlowCard>
        <p className="m-0 text-center text-xs text-muted">{t("pasteHint")}</p>
        {error ? (
          <div role="alert" className="rounded-lg border border-danger/30 bg-danger/10 px-3 py-2 text-sm break-words">
            {error}
          </div>
        ) : null}
        <div>
          <button
            type="button"
            aria-expanded={advancedOpen}
            onClick={() => setAdvancedOpen((open) => !open)}
            className="flex items-center gap-1.5 text-sm text-muted hover:text-text"
          >
            {t("advancedOptions")}
            {advancedOpen ? <ChevronUp aria-hidden="true" size={16} /> : <ChevronDown aria-hidden="true" size={16} />}
          </button>
          {advancedOpen ? (
            <div className="mt-2 rounded-xl border border-border bg-surface px-4 py-1">
              <MediaOptions settings={settings} onChange={onOptionsChange} t={t} />
            </div>
          ) : null}
        </div>
        {stats && stats.files > 0 ? (
          <p className="m-0 text-center text-xs text-muted">
            {t("savedStats", { files: stats.files, size: formatBytes(stats.bytes) })}
          </p>
        ) : null}
      </div>
    </div>
  );
}
