import type { MouseEvent } from "react";
import { openUrl, type BinaryVersions } from "../bridge";
import { countText, type Translate } from "../texts";
import type { AppUpdateState } from "../state/updates";
import { AppLogo } from "../components/AppLogo";
import { DialogFrame } from "../components/DialogFrame";
import { RightsNoticeText } from "../components/RightsDialog";
import { parseToolVersion } from "../components/formatters";
import { appVersion } from "../version";

const MAKER_SITE = "https://halvexa.app/";
const MAKER_NAME = "Halvexa Team";
const MAKER_HOST = "halvexa.app";

export interface AboutPageProps {
  versions: BinaryVersions | null;
  update: AppUpdateState;
  onCheckUpdate: () => void;
  onInstallUpdate: () => void;
  /** The user agreed that the restart cancels the unfinished downloads. */
  onConfirmCancelAndInstall: () => void;
  onKeepDownloading: () => void;
  onClose: () => void;
  t: Translate;
}

function openMakerSite(event: MouseEvent<HTMLAnchorElement>) {
  event.preventDefault();
  openUrl(MAKER_SITE).catch(() => {
    window.open(MAKER_SITE, "_blank", "noopener");
  });
}

function VersionRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex items-center justify-between gap-4 border-b border-border py-2 last:border-b-0">
      <span className="text-xs tracking-wide text-muted uppercase">{label}</span>
      <span data-about-version={label} className="min-w-0 text-sm break-words">
        {value}
      </span>
    </div>
  );
}

export function AboutPage({
  versions,
  update,
  onCheckUpdate,
  onInstallUpdate,
  onConfirmCancelAndInstall,
  onKeepDownloading,
  onClose,
  t,
}: AboutPageProps) {
  const tool = (v: string | null | undefined) => parseToolVersion(v) ?? t("missing");
  const info = update.info;
  const canInstall = info?.available === true && !!info.version;
  const installText = update.installing
    ? `${t("installingUpdate")}${update.percent !== null ? ` ${update.percent}%` : ""}`
    : t("installUpdate", { version: info?.version ?? "" });
  return (
    <DialogFrame asPage title={t("about")} onClose={onClose}>
      <div className="flex flex-col items-center gap-5 text-center">
        <div className="flex flex-col items-center gap-2">
          <AppLogo size={48} />
          <h2 className="m-0 text-xl font-semibold">{t("aboutTitle")}</h2>
          <p className="m-0 text-sm text-muted">{t("aboutBlurb")}</p>
          <p className="m-0 text-sm">
            {t("developedBy")}{" "}
            <a href={MAKER_SITE} title={MAKER_HOST} onClick={openMakerSite} className="text-accent hover:underline">
              {MAKER_NAME}
            </a>
          </p>
        </div>
        <div className="w-full max-w-md rounded-xl border border-border px-4 text-left">
          <VersionRow label={t("appVersion")} value={versions?.appVersion ?? appVersion} />
          <VersionRow label="yt-dlp" value={tool(versions?.ytdlp.version)} />
          <VersionRow label="FFmpeg" value={tool(versions?.ffmpeg.version)} />
        </div>
        <div className="flex flex-wrap items-center justify-center gap-2">
          <button
            type="button"
            onClick={onCheckUpdate}
            disabled={update.checking || update.installing}
            className="rounded-lg border border-border px-4 py-2 text-sm hover:bg-surface-2 disabled:opacity-50"
          >
            {update.checking ? t("checkingUpdates") : t("checkForAppUpdates")}
          </button>
          {canInstall ? (
            <button
              type="button"
              data-install-update
              onClick={onInstallUpdate}
              disabled={update.installing}
              className="rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent-hover disabled:opacity-60"
            >
              {installText}
            </button>
          ) : null}
        </div>
        {canInstall && update.confirmCancel !== null ? (
          <div
            role="alertdialog"
            aria-labelledby="update-cancels-downloads"
            data-update-confirm
            className="flex max-w-md flex-col items-center gap-3 rounded-xl border border-border px-4 py-3"
          >
            <p id="update-cancels-downloads" className="m-0 text-sm break-words">
              {countText(t, update.confirmCancel, "updateCancelsDownload", "updateCancelsDownloads")}
            </p>
            <div className="flex flex-wrap justify-center gap-2">
              <button
                type="button"
                onClick={onKeepDownloading}
                className="rounded-lg border border-border px-4 py-2 text-sm hover:bg-surface-2"
              >
                {t("keepDownloading")}
              </button>
              <button
                type="button"
                onClick={onConfirmCancelAndInstall}
                className="rounded-lg bg-danger px-4 py-2 text-sm font-medium text-white hover:opacity-90"
              >
                {t("cancelDownloadsAndInstall")}
              </button>
            </div>
          </div>
        ) : null}
        {update.message ? (
          <p role="status" data-update-message className="m-0 max-w-md text-sm break-words text-muted">
            {update.message}
          </p>
        ) : null}
        {canInstall && info?.notes ? (
          <p data-update-notes className="m-0 max-w-md text-left text-sm break-words whitespace-pre-line text-muted">
            {info.notes}
          </p>
        ) : null}
        <div className="w-full max-w-md rounded-xl border border-border p-4 text-left">
          <h3 className="mt-0 mb-2 text-xs font-semibold tracking-wide text-muted uppercase">{t("otherSites")}</h3>
          <RightsNoticeText t={t} />
        </div>
        <p className="m-0 max-w-md text-xs break-words text-muted">{t("legalNote")}</p>
        <p className="m-0 text-xs text-muted">
          {t("thirdParty")}: {t("thirdPartyFile")}
        </p>
      </div>
    </DialogFrame>
  );
}
