import type { Translate } from "../texts";

export interface UpdateBannerProps {
  version: string;
  onSee: () => void;
  onLater: () => void;
  t: Translate;
}

export function UpdateBanner({ version, onSee, onLater, t }: UpdateBannerProps) {
  return (
    <div
      data-update-banner
      className="flex shrink-0 items-center gap-4 border-b border-border bg-surface px-5 py-2 text-sm"
    >
      <span className="min-w-0 flex-1 truncate">{t("updateAvailableApp", { version })}</span>
      <button type="button" onClick={onSee} className="shrink-0 text-accent underline hover:text-accent-hover">
        {t("seeUpdate")}
      </button>
      <button type="button" onClick={onLater} className="shrink-0 text-muted hover:text-text">
        {t("later")}
      </button>
    </div>
  );
}
