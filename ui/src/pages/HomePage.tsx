import { useEffect, useRef } from "react";
import type { AppSettings, DownloadStats } from "../bridge";
import { siteDomains, siteNames } from "../links";
import type { Translate } from "../texts";
import { GlowCard } from "../components/GlowCard";
import { formatBytes } from "../components/formatters";

export interface HomePageProps {
  input: string;
  onChange: (text: string) => void;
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

/** The start view: the paste box and its analyse button. */
export function HomePage(props: HomePageProps) {
  const { input, onChange, onSubmit, analyzing, error, stats, settings, focusNonce, t } = props;
  const box = useRef<HTMLTextAreaElement>(null);
  const rows = Math.min(6, Math.max(2, input.split("\n").length));

  useEffect(() => {
    box.current?.focus();
  }, [focusNonce]);

  return (
    <div className="flex min-h-full flex-col items-center justify-center px-6 py-8">
      <div className="flex w-full max-w-2xl flex-col gap-4">
        <div>
          <h1 className="m-0 text-xl font-semibold">{t("pasteLinkTitle")}</h1>
          <p className="m-0 text-sm text-muted">{SITE_LIST}</p>
        </div>
        <GlowCard glow={settings.cardGlow ?? true} width={settings.cardGlowWidth ?? "thick"}>
          <textarea
            ref={box}
            aria-label={t("pasteLink")}
            placeholder={t("pasteLink")}
            rows={rows}
            value={input}
            disabled={analyzing}
            onChange={(e) => onChange(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                if (!analyzing) onSubmit();
              }
            }}
            className="block w-full resize-none rounded-lg border border-border bg-surface-2 p-3 text-text placeholder:text-muted focus:border-accent"
          />
          <div className="flex justify-end pt-2">
            <button
              type="button"
              onClick={onSubmit}
              disabled={analyzing || input.trim() === ""}
              className="rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent-hover disabled:opacity-50"
            >
              {analyzing ? t("analyzing") : t("analyze")}
            </button>
          </div>
        </GlowCard>
        {error ? (
          <div role="alert" className="rounded-lg border border-danger/30 bg-danger/10 px-3 py-2 text-sm break-words">
            {error}
          </div>
        ) : null}
        {stats && stats.files > 0 ? (
          <p className="m-0 text-center text-xs text-muted">
            {t("savedStats", { files: stats.files, size: formatBytes(stats.bytes) })}
          </p>
        ) : null}
      </div>
    </div>
  );
}
