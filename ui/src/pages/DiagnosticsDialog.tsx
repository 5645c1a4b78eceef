import type { ReactNode } from "react";
import type { DiagnosticsReport, ToolStatus } from "../bridge";
import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";

export interface DiagnosticsDialogProps {
  info: DiagnosticsReport | null;
  installing: boolean;
  onCheckAgain: () => void;
  onOpenFolder: () => void;
  onInstallYtdlp: () => void;
  onClose: () => void;
  t: Translate;
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div data-diagnostics-row className="flex items-start justify-between gap-4 border-b border-border py-2 last:border-b-0">
      <span className="shrink-0 text-muted">{label}</span>
      <div className="min-w-0 text-right">{children}</div>
    </div>
  );
}

function Mark({ ok, yes, no }: { ok: boolean; yes: string; no: string }) {
  return <span className={ok ? "text-success" : "text-danger"}>{ok ? yes : no}</span>;
}

const button = "rounded-lg border border-border px-4 py-2 text-sm whitespace-nowrap hover:bg-surface-2 disabled:opacity-50";

export function DiagnosticsDialog({ info, installing, onCheckAgain, onOpenFolder, onInstallYtdlp, onClose, t }: DiagnosticsDialogProps) {
  const tool = (status: ToolStatus) => (
    <span className="break-words">
      <Mark ok={status.installed} yes={t("installed")} no={t("missing")} />
      {status.version ? ` · ${status.version}` : null}
    </span>
  );
  const anyMissing = info !== null && (!info.ytdlp.installed || !info.ffmpeg.installed || !info.ffprobe.installed);
  return (
    <DialogFrame
      title={t("diagnostics")}
      onClose={onClose}
      widthClass="w-[640px]"
      footer={
        <div className="flex flex-wrap justify-end gap-2">
          {info && !info.ytdlp.installed ? (
            <button type="button" onClick={onInstallYtdlp} disabled={installing} className={button}>
              {installing ? t("analyzing") : t("updateYtdlp")}
            </button>
          ) : null}
          <button type="button" onClick={onCheckAgain} className={button}>
            {t("checkAgain")}
          </button>
          <button type="button" onClick={onOpenFolder} className={button}>
            {t("openAppFolder")}
          </button>
        </div>
      }
    >
      {info === null ? (
        <p className="m-0 text-sm text-muted">{t("analyzing")}</p>
      ) : (
        <>
          <div className="text-sm">
            <Row label="Halvexa">
              {t("version")} {info.appVersion}
            </Row>
            <Row label="yt-dlp">{tool(info.ytdlp)}</Row>
            <Row label="FFmpeg">{tool(info.ffmpeg)}</Row>
            <Row label="FFprobe">{tool(info.ffprobe)}</Row>
            <Row label={t("internet")}>
              <Mark ok={info.internet} yes={t("available")} no={t("unavailable")} />
            </Row>
            <Row label={t("downloadDirectory")}>
              <Mark ok={info.downloadDirectoryValid} yes={t("valid")} no={t("invalid")} />
              <div className="ml-auto max-w-96 truncate text-xs text-muted" title={info.downloadDirectory}>
                {info.downloadDirectory}
              </div>
            </Row>
          </div>
          {anyMissing ? (
            <p
              data-missing-note
              className="mt-3 mb-0 rounded-lg border border-danger/40 bg-danger/10 px-3 py-2 text-sm break-words text-danger"
            >
              {t("missingComponent")}
            </p>
          ) : null}
        </>
      )}
    </DialogFrame>
  );
}
