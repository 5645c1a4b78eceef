import { useMemo, type SetStateAction } from "react";
import { api, errorText } from "../bridge";
import type { AppSettings } from "../bridge";
import { translate, translator, type TextKey, type Translate } from "../texts";
import type { ChoiceStore } from "./choice";
import { Store, useStore } from "./store";
import { applyLanguage, applyTheme } from "./theme";

/** A settings change: a whole record, or how to make one from the settings it is laid over. */
export type SettingsChange = AppSettings | ((base: AppSettings) => AppSettings);

export type Tr = (key: TextKey, params?: Record<string, string | number>) => string;

interface Waiting {
  change: SettingsChange;
  keepChoice: boolean;
  done: () => void;
}

const build = (change: SettingsChange, base: AppSettings) => (typeof change === "function" ? change(base) : change);

export interface SettingsState {
  /** As the core last answered; null until start-up has read them. */
  settings: AppSettings | null;
  /** The Settings page's copy, saved only by Save. */
  draft: AppSettings | null;
  /** The Settings page's status line. */
  status: string | null;
  /**
   * What the options show while their saves are under way: every change asked for, laid over
   * the stored settings; null when nothing is waiting.
   */
  requested: AppSettings | null;
}

/**
 * The stored settings, the Settings page's draft and its status line, and the one way to save:
 * `storeSettings`. Saves go to the core one after another; each is built, when its turn comes,
 * on what the core last answered, so that a change made while another is being saved is laid
 * over that one instead of undoing it. Changes that wait together go in one save. A save from
 * the Settings page resets the next order's format and quality from the answer.
 */
export class SettingsStore extends Store<SettingsState> {
  private waiting: Waiting[] = [];
  private sending: Waiting[] = [];
  private busy = false;

  constructor(private readonly choice: ChoiceStore) {
    super({ settings: null, draft: null, status: null, requested: null });
  }

  /** The settings a change made now would be laid over. */
  readonly current = () => this.get().settings;

  /** A text in the language of the stored settings. */
  readonly tr: Tr = (key, params) => translate(this.current()?.language ?? "en", key, params);

  readonly setDraft = (next: SetStateAction<AppSettings | null>) =>
    this.patch((s) => ({ draft: typeof next === "function" ? next(s.draft) : next }));

  readonly setStatus = (status: string | null) => this.patch({ status });

  /** Start-up: the settings as read, before anything is saved. */
  readonly load = (first: AppSettings) => {
    this.adopt(first);
    this.setDraft(first);
  };

  /**
   * Saves a change; resolves once it is saved or refused, never rejects. `keepChoice` false
   * (the Settings page's save) resets the format and quality choice from the answer.
   */
  readonly storeSettings = (change: SettingsChange, keepChoice = false): Promise<void> =>
    new Promise<void>((done) => {
      this.waiting.push({ change, keepChoice, done });
      this.showRequested();
      void this.run();
    });

  private showRequested() {
    const base = this.current();
    const all = [...this.sending, ...this.waiting];
    this.patch({ requested: base && all.length > 0 ? all.reduce((s, w) => build(w.change, s), base) : null });
  }

  private adopt(saved: AppSettings) {
    this.patch({ settings: saved });
    applyTheme(saved.theme);
    applyLanguage(saved.language);
  }

  private async send(batch: Waiting[]) {
    const base = this.current();
    if (!base) return;
    const next = batch.reduce((s, w) => build(w.change, s), base);
    try {
      const saved = await api.saveSettings(next);
      this.adopt(saved);
      this.setDraft(saved);
      if (batch.some((w) => !w.keepChoice)) this.choice.takeDefaults(saved);
      this.setStatus(translate(saved.language, "settingsSaved"));
    } catch (error) {
      this.setStatus(errorText(error, this.tr("analyzeFailed")));
      // The core can refuse after it has written the file (a shortcut it cannot use), so
      // the page takes what is stored rather than guess. When the file did change, the
      // edits are what it now holds and the Settings view shows that copy.
      try {
        const before = this.current();
        const now = await api.getSettings();
        this.adopt(now);
        if (JSON.stringify(now) !== JSON.stringify(before)) this.setDraft(now);
      } catch {
        // The settings the page had stay.
      }
    }
  }

  private async run() {
    if (this.busy) return;
    this.busy = true;
    while (this.waiting.length > 0) {
      this.sending = this.waiting.splice(0);
      await this.send(this.sending);
      const finished = this.sending;
      this.sending = [];
      this.showRequested();
      finished.forEach((w) => w.done());
    }
    this.busy = false;
  }
}

/** The settings in a component, with the translator of their language. */
export function useSettings(store: SettingsStore): SettingsState & { shown: AppSettings | null; t: Translate } {
  const state = useStore(store);
  const language = state.settings?.language ?? "en";
  const t = useMemo(() => translator(language), [language]);
  return { ...state, shown: state.requested ?? state.settings, t };
}
