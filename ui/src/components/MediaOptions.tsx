import { useState } from "react";
import type { AppSettings } from "../bridge";
import type { Translate } from "../texts";
import { Select } from "./Select";
import { SettingRow } from "./SettingRow";
import { Toggle } from "./Toggle";
import { sponsorblockCategories } from "./sponsorblock";

export type SponsorblockMode = "off" | "remove" | "mark";

type Lists = Pick<AppSettings, "sponsorblockRemove" | "sponsorblockMark">;

export function sponsorblockMode(s: Lists): SponsorblockMode {
  if ((s.sponsorblockRemove ?? []).length > 0) return "remove";
  if ((s.sponsorblockMark ?? []).length > 0) return "mark";
  return "off";
}

function activeList(s: Lists): string[] {
  return (sponsorblockMode(s) === "remove" ? s.sponsorblockRemove : s.sponsorblockMark) ?? [];
}

/** The change for a new mode: the chosen categories move along, "sponsor" when none were chosen. */
export function modeChange(s: Lists, mode: SponsorblockMode): Lists {
  const current = activeList(s);
  const list = current.length > 0 ? [...current] : ["sponsor"];
  return {
    sponsorblockRemove: mode === "remove" ? list : [],
    sponsorblockMark: mode === "mark" ? [...list] : [],
  };
}

/** The change for a press on a category pill; only the active list is touched. */
export function categoryChange(s: Lists, category: string): Partial<Lists> {
  const current = activeList(s);
  const next = current.includes(category) ? current.filter((c) => c !== category) : [...current, category];
  return sponsorblockMode(s) === "remove" ? { sponsorblockRemove: next } : { sponsorblockMark: next };
}

/**
 * A text field that keeps its own text while it has the focus and reports every change. The
 * value handed in arrives from saves answered later than the keys were typed; shown at once it
 * would undo the keys typed since and move the caret to the end.
 */
function OwnTextField(props: { label: string; value: string; onChange: (text: string) => void; className: string }) {
  const [own, setOwn] = useState<string | null>(null);
  return (
    <input
      type="text"
      aria-label={props.label}
      value={own ?? props.value}
      onFocus={(e) => setOwn(e.currentTarget.value)}
      onBlur={() => setOwn(null)}
      onChange={(e) => {
        setOwn(e.target.value);
        props.onChange(e.target.value);
      }}
      className={props.className}
    />
  );
}

export interface MediaOptionsProps {
  settings: AppSettings;
  onChange: (changed: Partial<AppSettings>) => void;
  t: Translate;
}

/** The media settings block shared by the home page and the settings page. */
export function MediaOptions({ settings, onChange, t }: MediaOptionsProps) {
  const mode = sponsorblockMode(settings);
  const active = activeList(settings);
  const subtitles = settings.subtitles;

  return (
    <div className="flex flex-col">
      <SettingRow label={t("audioOnlyFormat")}>
        <Select
          label={t("audioOnlyFormat")}
          value={settings.audioOnlyFormat === "m4a" ? "m4a" : "mp3"}
          onChange={(v) => onChange({ audioOnlyFormat: v as AppSettings["audioOnlyFormat"] })}
        >
          <option value="mp3">MP3</option>
          <option value="m4a">M4A (AAC)</option>
        </Select>
      </SettingRow>
      <SettingRow label={t("subtitles")}>
        <Select
          label={t("subtitles")}
          value={subtitles}
          onChange={(v) => onChange({ subtitles: v as AppSettings["subtitles"] })}
        >
          <option value="off">{t("subtitlesOff")}</option>
          <option value="auto">{t("subtitlesAuto")}</option>
          <option value="language">{t("subtitlesLanguage")}</option>
          <option value="all">{t("subtitlesAll")}</option>
        </Select>
      </SettingRow>
      {subtitles === "language" ? (
        <>
          <SettingRow label={t("subtitleLanguage")} hint={t("subtitleLanguageHint")}>
            <OwnTextField
              label={t("subtitleLanguage")}
              value={settings.subtitleLanguage ?? ""}
              onChange={(text) => onChange({ subtitleLanguage: text })}
              className="h-9 w-24 rounded-lg border border-border bg-surface-2 px-2 text-sm text-text focus:border-accent"
            />
          </SettingRow>
          <SettingRow label={t("writeAutoSubtitles")}>
            <Toggle
              label={t("writeAutoSubtitles")}
              checked={settings.writeAutoSubtitles === true}
              onChange={(v) => onChange({ writeAutoSubtitles: v })}
            />
          </SettingRow>
        </>
      ) : null}
      {subtitles !== "off" ? (
        <SettingRow label={t("embedSubtitles")} hint={t("embedSubtitlesHint")}>
          <Toggle
            label={t("embedSubtitles")}
            checked={settings.embedSubtitles === true}
            onChange={(v) => onChange({ embedSubtitles: v })}
          />
        </SettingRow>
      ) : null}
      <SettingRow label={t("embedThumbnailQuick")}>
        <Toggle
          label={t("embedThumbnailQuick")}
          checked={settings.embedThumbnail === true}
          onChange={(v) => onChange({ embedThumbnail: v })}
        />
      </SettingRow>
      <SettingRow label={t("embedChapters")}>
        <Toggle
          label={t("embedChapters")}
          checked={settings.embedChapters === true}
          onChange={(v) => onChange({ embedChapters: v, embedMetadata: v || settings.embedMetadata })}
        />
      </SettingRow>
      <SettingRow label={t("sponsorblock")} hint={t("sponsorblockHint")}>
        <Select
          label={t("sponsorblock")}
          value={mode}
          onChange={(v) => onChange(modeChange(settings, v as SponsorblockMode))}
        >
          <option value="off">{t("subtitlesOff")}</option>
          <option value="remove">{t("sponsorblockRemove")}</option>
          <option value="mark">{t("sponsorblockMark")}</option>
        </Select>
      </SettingRow>
      {mode !== "off" ? (
        <div className="flex flex-wrap gap-2 py-2.5">
          {sponsorblockCategories.map(({ id, key }) => {
            const pressed = active.includes(id);
            return (
              <button
                key={id}
                type="button"
                aria-pressed={pressed}
                onClick={() => onChange(categoryChange(settings, id))}
                className={`rounded-full border px-3 py-1 text-xs ${
                  pressed ? "border-text bg-text text-bg" : "border-border text-muted hover:text-text"
                }`}
              >
                {t(key)}
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
