import type { BinaryVersions } from "../bridge";
import type { Translate } from "../texts";
import type { AppUpdateState } from "../shell/AppShell";
import { AppLogo } from "../components/AppLogo";
import { DialogFrame } from "../components/DialogFrame";
import { RightsNoticeText } from "../components/RightsDialog";

export interface AboutPageProps {
  versions: BinaryVersions | null;
  update: AppUpdateState;
  onCheckUpdate: () => void;
  onInstallUpdate: () => void;
  onClose: () => void;
  t: Translate;
}

export function AboutPage({ versions, update, onCheckUpdate, t }: AboutPageProps) {
  return (
    <DialogFrame asPage title={t("about")} onClose={() => {}}>
      <div className="flex flex-col gap-5">
        <div className="flex items-center gap-3">
          <AppLogo size={48} />
          <div className="min-w-0">
            <div className="text-lg font-semibold">{t("aboutTitle")}</div>
            <div className="text-sm text-muted">
              {t("version")} {versions?.appVersion ?? "1.2.0"}
            </div>
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-3">
          <button
            type="button"
            onClick={onCheckUpdate}
            disabled={update.checking}
            className="rounded-lg border border-border px-4 py-2 text-sm hover:bg-surface-2 disabled:opacity-50"
          >
            {update.checking ? t("checkingUpdates") : t("checkForAppUpdates")}
          </button>
          {update.message ? (
            <span data-update-message className="min-w-0 text-sm break-words text-muted">
              {update.message}
            </span>
          ) : null}
        </div>
        <RightsNoticeText t={t} />
      </div>
    </DialogFrame>
  );
}
