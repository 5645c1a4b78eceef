import { useEffect, useState } from "react";
import { Download } from "lucide-react";
import { api } from "../bridge";
import type { AppSettings } from "../bridge";
import { GlowCard } from "../components/GlowCard";
import { pageLanguage, translator } from "../texts";

/** A small stand-in for the page shell: loads the settings and shows the paste card. */
export function App() {
  const [settings, setSettings] = useState<AppSettings | null>(null);

  useEffect(() => {
    let live = true;
    api.getSettings().then(
      (loaded) => {
        if (live) setSettings(loaded);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const t = translator(pageLanguage(settings?.language));

  return (
    <div className="flex h-full flex-col bg-bg text-text">
      <main
        data-pane="main"
        className="flex min-h-0 flex-1 flex-col items-center overflow-y-auto px-6 py-10"
      >
        <div className="flex w-full max-w-2xl flex-col gap-4">
          <div className="flex items-center gap-3">
            <span className="grid size-10 place-items-center rounded-xl bg-accent text-white">
              <Download aria-hidden="true" className="size-5" />
            </span>
            <div>
              <h1 className="text-xl font-semibold">{t("emptyTitle")}</h1>
              <p className="text-sm text-muted">{t("emptySubtitle")}</p>
            </div>
          </div>
          <GlowCard glow={settings?.cardGlow ?? true} width={settings?.cardGlowWidth ?? "thick"}>
            <textarea
              aria-label={t("pasteLinkTitle")}
              placeholder={t("pasteLink")}
              rows={3}
              className="block w-full resize-none rounded-lg border border-border bg-surface-2 p-3 text-text placeholder:text-muted focus:border-accent"
            />
          </GlowCard>
        </div>
      </main>
    </div>
  );
}
