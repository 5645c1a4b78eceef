import type { AppSettings, BinaryVersions } from "../bridge";
import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";
import { RightsNoticeText } from "../components/RightsDialog";
import { Select } from "../components/Select";
import { SettingRow } from "../components/SettingRow";

export interface SettingsPageProps {
  settings: AppSettings;
  status: string | null;
  onChange: (next: AppSettings) => void;
  onSave: () => void;
  onBrowse: () => void;
  onCheckUpdate: () => void;
  onUpdateYtdlp: () => void;
  onClearCache: () => void;
  onOpenAppFolder: () => void;
  onOpenDiagnostics: () => void;
  onClose: () => void;
  versions: BinaryVersions | null;
  t: Translate;
}

const actionButton = "rounded-lg border border-border px-3 py-1.5 text-sm hover:bg-surface-2";

export function SettingsPage(props: SettingsPageProps) {
  const { settings, status, onChange, onSave, t } = props;
  return (
    <DialogFrame
      asPage
      title={t("settings")}
      onClose={() => {}}
      footer={
        <div className="flex items-center justify-end gap-3">
          {status ? (
            <span data-settings-status className="min-w-0 flex-1 truncate text-sm text-muted" title={status}>
              {status}
            </span>
          ) : null}
          <button
            type="button"
            onClick={onSave}
            className="shrink-0 rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent-hover"
          >
            {t("save")}
          </button>
        </div>
      }
    >
      <section className="mb-6">
        <h2 className="mt-0 mb-2 text-sm font-semibold">{t("general")}</h2>
        <SettingRow label={t("theme")}>
          <Select
            label={t("theme")}
            value={settings.theme}
            onChange={(theme) => onChange({ ...settings, theme: theme as AppSettings["theme"] })}
          >
            <option value="dark">{t("themeDark")}</option>
            <option value="light">{t("themeLight")}</option>
            <option value="system">{t("themeSystem")}</option>
          </Select>
        </SettingRow>
        <SettingRow label={t("language")}>
          <Select
            label={t("language")}
            value={settings.language}
            onChange={(language) => onChange({ ...settings, language: language as AppSettings["language"] })}
          >
            <option value="en">{t("languageEn")}</option>
            <option value="pt">{t("languagePt")}</option>
          </Select>
        </SettingRow>
      </section>
      <section className="mb-6">
        <h2 className="mt-0 mb-2 text-sm font-semibold">{t("downloadSettings")}</h2>
        <SettingRow label={t("downloadLocation")} hint={settings.downloadDirectory}>
          <button type="button" onClick={props.onBrowse} className={actionButton}>
            {t("browse")}
          </button>
        </SettingRow>
      </section>
      <section className="mb-6">
        <h2 className="mt-0 mb-2 text-sm font-semibold">{t("advanced")}</h2>
        <div className="flex flex-wrap gap-2">
          <button type="button" onClick={props.onCheckUpdate} className={actionButton}>
            {t("checkForUpdates")}
          </button>
          <button type="button" onClick={props.onUpdateYtdlp} className={actionButton}>
            {t("updateYtdlp")}
          </button>
          <button type="button" onClick={props.onClearCache} className={actionButton}>
            {t("clearCache")}
          </button>
          <button type="button" onClick={props.onOpenAppFolder} className={actionButton}>
            {t("openAppFolder")}
          </button>
          <button type="button" onClick={props.onOpenDiagnostics} className={actionButton}>
            {t("openDiagnostics")}
          </button>
        </div>
      </section>
      <section>
        <h2 className="mt-0 mb-2 text-sm font-semibold">{t("otherSites")}</h2>
        <RightsNoticeText t={t} />
      </section>
    </DialogFrame>
  );
}
