import { useMemo, useRef, useState } from "react";
import { api, errorText } from "../bridge";
import type { AppSettings } from "../bridge";
import { translate, translator, type TextKey } from "../texts";
import { applyLanguage, applyTheme } from "./theme";
import { useStableHandlers } from "./useStable";

/** A settings change: a whole record, or how to make one from the settings it is laid over. */
export type SettingsChange = AppSettings | ((base: AppSettings) => AppSettings);

interface Waiting {
  change: SettingsChange;
  keepChoice: boolean;
  done: () => void;
}

const build = (change: SettingsChange, base: AppSettings) => (typeof change === "function" ? change(base) : change);

/**
 * The stored settings, the Settings page's draft and its status line, and the one way to save:
 * `storeSettings`. Saves go to the core one after another; each is built, when its turn comes,
 * on what the core last answered, so that a change made while another is being saved is laid
 * over that one instead of undoing it. Changes that wait together go in one save.
 */
export function useSettings(onDefaults: (saved: AppSettings) => void) {
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [settingsDraft, setSettingsDraft] = useState<AppSettings | null>(null);
  const [settingsStatus, setSettingsStatus] = useState<string | null>(null);
  // What the options show while their saves are under way: every change asked for, laid over
  // the stored settings.
  const [requested, setRequested] = useState<AppSettings | null>(null);
  const stored = useRef<AppSettings | null>(null);
  const waiting = useRef<Waiting[]>([]);
  const sending = useRef<Waiting[]>([]);
  const busy = useRef(false);

  const language = settings?.language ?? "en";
  const t = useMemo(() => translator(language), [language]);
  const currentLanguage = () => stored.current?.language ?? "en";
  const tr = (key: TextKey, params?: Record<string, string | number>) => translate(currentLanguage(), key, params);

  const showRequested = () => {
    const base = stored.current;
    const all = [...sending.current, ...waiting.current];
    setRequested(base && all.length > 0 ? all.reduce((s, w) => build(w.change, s), base) : null);
  };

  const adopt = (saved: AppSettings) => {
    stored.current = saved;
    setSettings(saved);
    applyTheme(saved.theme);
    applyLanguage(saved.language);
  };

  const send = async (batch: Waiting[]) => {
    const base = stored.current;
    if (!base) return;
    const next = batch.reduce((s, w) => build(w.change, s), base);
    try {
      const saved = await api.saveSettings(next);
      adopt(saved);
      setSettingsDraft(saved);
      if (batch.some((w) => !w.keepChoice)) onDefaults(saved);
      setSettingsStatus(translate(saved.language, "settingsSaved"));
    } catch (error) {
      setSettingsStatus(errorText(error, tr("analyzeFailed")));
      // The core can refuse after it has written the file (a shortcut it cannot use), so
      // the page takes what is stored rather than guess. When the file did change, the
      // edits are what it now holds and the Settings view shows that copy.
      try {
        const before = stored.current;
        const now = await api.getSettings();
        adopt(now);
        if (JSON.stringify(now) !== JSON.stringify(before)) setSettingsDraft(now);
      } catch {
        // The settings the page had stay.
      }
    }
  };

  const run = async () => {
    if (busy.current) return;
    busy.current = true;
    while (waiting.current.length > 0) {
      sending.current = waiting.current.splice(0);
      await send(sending.current);
      const finished = sending.current;
      sending.current = [];
      showRequested();
      finished.forEach((w) => w.done());
    }
    busy.current = false;
  };

  const handlers = useStableHandlers({
    /** Start-up: the settings as read, before anything is saved. */
    load(first: AppSettings) {
      adopt(first);
      setSettingsDraft(first);
    },
    /**
     * Saves a change; resolves once it is saved or refused, never rejects. `keepChoice` false
     * (the Settings page's save) resets the format and quality choice from the answer.
     */
    storeSettings(change: SettingsChange, keepChoice = false): Promise<void> {
      return new Promise<void>((done) => {
        waiting.current.push({ change, keepChoice, done });
        showRequested();
        void run();
      });
    },
    /** The settings a change made now would be laid over. */
    current: () => stored.current,
    tr,
  });

  return {
    settings,
    /** The stored settings with the changes still being saved laid over them. */
    shownSettings: requested ?? settings,
    settingsDraft,
    setSettingsDraft,
    settingsStatus,
    setSettingsStatus,
    t,
    ...handlers,
  };
}
