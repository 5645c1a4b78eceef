import { MediaOptions } from "../components/MediaOptions";
import type { ReactNode } from "react";
import { Folder } from "lucide-react";
import type { AppSettings, BinaryVersions } from "../bridge";
import type { Translate } from "../texts";
import { DialogFrame } from "../components/DialogFrame";
import { RightsNoticeText } from "../components/RightsDialog";
import { Select } from "../components/Select";
import { ShortcutField } from "../components/ShortcutField";
import { Toggle } from "../components/Toggle";
import { parseToolVersion } from "../components/formatters";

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

const BROWSERS: ReadonlyArray<[AppSettings["browser"], string]> = [
  ["chrome", "Chrome"],
  ["edge", "Edge"],
  ["firefox", "Firefox"],
  ["brave", "Brave"],
  ["chromium", "Chromium"],
  ["opera", "Opera"],
  ["vivaldi", "Vivaldi"],
];

// The core's answer when it cannot register a shortcut (another program holds it, or the
// desktop offers no global shortcuts at all); shown beside the fields it is about.
const SHORTCUT_FAILURE = "Could not use the shortcut ";

const actionButton =
  "rounded-lg border border-border px-3 py-1.5 text-sm whitespace-nowrap hover:bg-surface-2 disabled:opacity-50";

export function SettingsPageRow({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div data-setting-row className="flex items-center justify-between gap-4 border-b border-border py-2.5 last:border-b-0">
      <div className="min-w-0 shrink text-sm break-words">{label}</div>
      <div className="flex min-w-0 shrink-0 justify-end">{children}</div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mb-6">
      <h2 className="mt-0 mb-1 text-xs font-semibold tracking-wide text-muted uppercase">{title}</h2>
      <div className="rounded-xl border border-border px-4">{children}</div>
    </section>
  );
}

export function SettingsPage(props: SettingsPageProps) {
  const { settings, status, onChange, onSave, versions, t } = props;
  const set = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => onChange({ ...settings, [key]: value });
  const glowOn = settings.cardGlow ?? true;
  const toolVersion = (v: string | null | undefined) => parseToolVersion(v) ?? t("missing");
  const shortcutFailure = status?.startsWith(SHORTCUT_FAILURE) ? status : null;
  return (
    <DialogFrame
      asPage
      title={t("settings")}
      onClose={props.onClose}
      footer={
        <div className="flex items-center justify-between gap-3 rounded-xl border border-border bg-surface-2 px-3 py-2">
          <span role="status" data-settings-status className="min-w-0 flex-1 text-sm break-words text-muted">
            {status ?? ""}
          </span>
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
      <Section title={t("general")}>
        <SettingsPageRow label={t("theme")}>
          <Select label={t("theme")} value={settings.theme} onChange={(v) => set("theme", v as AppSettings["theme"])}>
            <option value="dark">{t("themeDark")}</option>
            <option value="light">{t("themeLight")}</option>
            <option value="system">{t("themeSystem")}</option>
          </Select>
        </SettingsPageRow>
        <SettingsPageRow label={t("cardGlow")}>
          <Toggle checked={glowOn} onChange={(v) => set("cardGlow", v)} label={t("cardGlow")} />
        </SettingsPageRow>
        {glowOn ? (
          <SettingsPageRow label={t("cardGlowWidth")}>
            <Select
              label={t("cardGlowWidth")}
              value={settings.cardGlowWidth ?? "thick"}
              onChange={(v) => set("cardGlowWidth", v as AppSettings["cardGlowWidth"])}
            >
              <option value="thin">{t("glowThin")}</option>
              <option value="medium">{t("glowMedium")}</option>
              <option value="thick">{t("glowThick")}</option>
            </Select>
          </SettingsPageRow>
        ) : null}
        <SettingsPageRow label={t("language")}>
          <Select
            label={t("language")}
            value={settings.language}
            onChange={(v) => set("language", v as AppSettings["language"])}
          >
            <option value="en">{t("languageEn")}</option>
            <option value="pt">{t("languagePt")}</option>
          </Select>
        </SettingsPageRow>
      </Section>

      <Section title={t("downloadSettings")}>
        <SettingsPageRow label={t("downloadLocation")}>
          <div className="flex min-w-0 items-center gap-2">
            <input
              type="text"
              readOnly
              value={settings.downloadDirectory}
              title={settings.downloadDirectory}
              aria-label={t("downloadLocation")}
              className="h-9 w-64 max-w-[40vw] min-w-0 truncate rounded-lg border border-border bg-surface-2 px-2 text-sm text-text"
            />
            <button
              type="button"
              onClick={props.onBrowse}
              aria-label={t("browse")}
              title={t("browse")}
              className="grid size-9 shrink-0 place-items-center rounded-lg border border-border hover:bg-surface-2"
            >
              <Folder aria-hidden="true" size={16} />
            </button>
          </div>
        </SettingsPageRow>
        <SettingsPageRow label={`${t("parallelDownloads")} (${settings.parallelDownloads})`}>
          <input
            type="range"
            min={1}
            max={2}
            step={1}
            value={settings.parallelDownloads}
            aria-label={t("parallelDownloads")}
            onChange={(e) => set("parallelDownloads", Number(e.target.value))}
            className="w-32 accent-(--accent)"
          />
        </SettingsPageRow>
        <SettingsPageRow label={t("skipExisting")}>
          <Toggle checked={settings.skipExisting} onChange={(v) => set("skipExisting", v)} label={t("skipExisting")} />
        </SettingsPageRow>
        <SettingsPageRow label={t("createPlaylistFolder")}>
          <Toggle
            checked={settings.createPlaylistFolder}
            onChange={(v) => set("createPlaylistFolder", v)}
            label={t("createPlaylistFolder")}
          />
        </SettingsPageRow>
        <SettingsPageRow label={t("defaultFormat")}>
          <Select
            label={t("defaultFormat")}
            value={settings.defaultFormat}
            onChange={(v) => set("defaultFormat", v as AppSettings["defaultFormat"])}
          >
            <option value="mp4">{t("mp4")}</option>
            <option value="mp3">{t("mp3")}</option>
          </Select>
        </SettingsPageRow>
        <SettingsPageRow label={t("defaultQuality")}>
          <Select
            label={t("defaultQuality")}
            value={settings.defaultQuality}
            onChange={(v) => set("defaultQuality", v as AppSettings["defaultQuality"])}
          >
            <option value="best">{t("qualityBest")}</option>
            <option value="2160">{t("quality2160")}</option>
            <option value="1440">{t("quality1440")}</option>
            <option value="1080">{t("quality1080")}</option>
            <option value="720">{t("quality720")}</option>
            <option value="480">{t("quality480")}</option>
            <option value="360">{t("quality360")}</option>
          </Select>
        </SettingsPageRow>
      </Section>

      <Section title={t("media")}>
        <SettingsPageRow label={t("mergeFormat")}>
          <span className="text-sm text-muted">MP4</span>
        </SettingsPageRow>
        <SettingsPageRow label={t("embedMetadata")}>
          <Toggle checked={settings.embedMetadata} onChange={(v) => set("embedMetadata", v)} label={t("embedMetadata")} />
        </SettingsPageRow>
        <MediaOptions settings={settings} onChange={(changed) => onChange({ ...settings, ...changed })} t={t} />
      </Section>

      <Section title={t("authentication")}>
        <SettingsPageRow label={t("authentication")}>
          <Select
            label={t("authentication")}
            value={settings.authMode}
            onChange={(v) => set("authMode", v as AppSettings["authMode"])}
          >
            <option value="none">{t("authNone")}</option>
            <option value="browser">{t("authBrowser")}</option>
          </Select>
        </SettingsPageRow>
        {settings.authMode === "browser" ? (
          <SettingsPageRow label={t("browser")}>
            <Select
              label={t("browser")}
              value={settings.browser}
              onChange={(v) => set("browser", v as AppSettings["browser"])}
            >
              {BROWSERS.map(([id, name]) => (
                <option key={id} value={id}>
                  {name}
                </option>
              ))}
            </Select>
          </SettingsPageRow>
        ) : null}
        <p className="my-2.5 text-xs break-words text-muted">{t("authWarning")}</p>
      </Section>

      <Section title={t("globalShortcuts")}>
        <SettingsPageRow label={t("shortcutsEnabled")}>
          <Toggle
            checked={settings.globalShortcutsEnabled}
            onChange={(v) => set("globalShortcutsEnabled", v)}
            label={t("globalShortcuts")}
          />
        </SettingsPageRow>
        <SettingsPageRow label={t("shortcutDownloadVideo")}>
          <ShortcutField
            value={settings.shortcutDownloadVideo}
            label={t("shortcutDownloadVideo")}
            recordLabel={t("rebindShortcut")}
            pressLabel={t("pressKeys")}
            onChange={(v) => set("shortcutDownloadVideo", v)}
          />
        </SettingsPageRow>
        <SettingsPageRow label={t("shortcutDownloadAudio")}>
          <ShortcutField
            value={settings.shortcutDownloadAudio}
            label={t("shortcutDownloadAudio")}
            recordLabel={t("rebindShortcut")}
            pressLabel={t("pressKeys")}
            onChange={(v) => set("shortcutDownloadAudio", v)}
          />
        </SettingsPageRow>
        {shortcutFailure ? (
          <p data-shortcut-failure role="alert" className="my-2.5 text-xs break-words text-danger">
            {shortcutFailure}
          </p>
        ) : null}
        <p className="my-2.5 text-xs break-words text-muted">{t("shortcutsHint")}</p>
      </Section>

      <Section title={t("otherSites")}>
        <div className="py-3">
          <RightsNoticeText t={t} />
          <p data-rights-state className="mt-3 mb-0 text-sm break-words">
            {settings.rightsNoticeAccepted ? t("rightsAccepted") : t("rightsNotYet")}
          </p>
        </div>
      </Section>

      <Section title={t("advanced")}>
        <SettingsPageRow label={t("ytdlpVersion")}>
          <span data-version="ytdlp" className="text-sm text-muted">
            {toolVersion(versions?.ytdlp.version)}
          </span>
        </SettingsPageRow>
        <SettingsPageRow label={t("ffmpegVersion")}>
          <span data-version="ffmpeg" className="text-sm text-muted">
            {toolVersion(versions?.ffmpeg.version)}
          </span>
        </SettingsPageRow>
        <div className="flex flex-wrap gap-2 border-b border-border py-2.5">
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
            {t("diagnostics")}
          </button>
        </div>
        <SettingsPageRow label={t("enableTechnicalLogs")}>
          <Toggle
            checked={settings.enableTechnicalLogs}
            onChange={(v) => set("enableTechnicalLogs", v)}
            label={t("enableTechnicalLogs")}
          />
        </SettingsPageRow>
        <SettingsPageRow label={t("debugMode")}>
          <Toggle checked={settings.debugMode} onChange={(v) => set("debugMode", v)} label={t("debugMode")} />
        </SettingsPageRow>
      </Section>
      <p className="m-0 text-xs break-words text-muted">{t("legalNote")}</p>
    </DialogFrame>
  );
}
