import type { AppSettings } from "../bridge";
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
  t: Translate;
}

export function SettingsPage({ settings, status, onChange, onSave, t }: SettingsPageProps) {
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
      <section>
        <h2 className="mt-0 mb-2 text-sm font-semibold">{t("otherSites")}</h2>
        <RightsNoticeText t={t} />
      </section>
    </DialogFrame>
  );
}
