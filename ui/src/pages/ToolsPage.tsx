import type { Translate } from "../texts";

export function ToolsPage({ t }: { t: Translate }) {
  return (
    <div className="flex flex-col gap-1 px-6 py-5">
      <h1 className="m-0 text-lg font-semibold">{t("tools")}</h1>
      <p className="m-0 text-sm text-muted">{t("toolsSubtitle")}</p>
    </div>
  );
}
