import type { Translate } from "../texts";

export interface ToolsPageProps {
  onOpenFile: (path: string) => void;
  onOpenFolder: (path: string) => void;
  t: Translate;
}

export function ToolsPage({ t }: ToolsPageProps) {
  return (
    <div className="flex flex-col gap-1 px-6 py-5">
      <h1 className="m-0 text-lg font-semibold">{t("tools")}</h1>
      <p className="m-0 text-sm text-muted">{t("toolsSubtitle")}</p>
    </div>
  );
}
