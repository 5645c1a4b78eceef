import type { DiagnosticsReport } from "../bridge";
import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";

export interface DiagnosticsPlaceholderProps {
  info: DiagnosticsReport | null;
  installing: boolean;
  onCheckAgain: () => void;
  onOpenFolder: () => void;
  onInstallYtdlp: () => void;
  onClose: () => void;
  t: Translate;
}

export function DiagnosticsPlaceholder(props: DiagnosticsPlaceholderProps) {
  const { info, installing, onCheckAgain, onInstallYtdlp, onClose, t } = props;
  return (
    <DialogFrame
      title={t("diagnostics")}
      onClose={onClose}
      widthClass="w-[640px]"
      footer={
        <div className="flex justify-end gap-2">
          {info && !info.ytdlp.installed ? (
            <button
              type="button"
              onClick={onInstallYtdlp}
              disabled={installing}
              className="rounded-lg border border-border px-4 py-2 text-sm disabled:opacity-50"
            >
              {t("updateYtdlp")}
            </button>
          ) : null}
          <button type="button" onClick={onCheckAgain} className="rounded-lg border border-border px-4 py-2 text-sm">
            {t("checkAgain")}
          </button>
        </div>
      }
    >
      {info === null ? (
        <p className="m-0 text-sm text-muted">{t("analyzing")}</p>
      ) : (
        <dl className="m-0 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
          {(["ytdlp", "ffmpeg", "ffprobe"] as const).map((tool) => (
            <div key={tool} className="contents">
              <dt className="text-muted">{tool}</dt>
              <dd className="m-0 truncate">{info[tool].installed ? t("installed") : t("missing")}</dd>
            </div>
          ))}
        </dl>
      )}
    </DialogFrame>
  );
}
