import { Calendar, Download, Eye, History, House, Info, Moon, Settings, Sun, Wrench } from "lucide-react";
import type { LucideIcon } from "lucide-react";
import type { TextKey, Translate } from "../texts";
import type { ViewId } from "../state/view";
import { AppLogo } from "./AppLogo";

/** Shown after the version in the sidebar foot. */
export const MAKER_SITE = "halvexa.app";

export interface SidebarProps {
  currentView: ViewId;
  onNavigate: (id: ViewId) => void;
  queueCount: number;
  watchCount: number;
  scheduleCount: number;
  appVersion: string;
  theme: "dark" | "light";
  onToggleTheme: () => void;
  t: Translate;
}

type BadgeOf = "queue" | "schedule" | "watch" | null;

const ENTRIES: ReadonlyArray<{ id: ViewId; key: TextKey; Icon: LucideIcon; badge: BadgeOf }> = [
  { id: "home", key: "home", Icon: House, badge: null },
  { id: "downloads", key: "downloads", Icon: Download, badge: "queue" },
  { id: "history", key: "history", Icon: History, badge: null },
  { id: "schedule", key: "schedules", Icon: Calendar, badge: "schedule" },
  { id: "watch", key: "watchedPlaylists", Icon: Eye, badge: "watch" },
  { id: "tools", key: "tools", Icon: Wrench, badge: null },
  { id: "settings", key: "settings", Icon: Settings, badge: null },
  { id: "about", key: "about", Icon: Info, badge: null },
];

export function Sidebar(props: SidebarProps) {
  const { currentView, onNavigate, appVersion, theme, onToggleTheme, t } = props;
  const count = (badge: BadgeOf) =>
    badge === "queue"
      ? props.queueCount
      : badge === "schedule"
        ? props.scheduleCount
        : badge === "watch"
          ? props.watchCount
          : 0;
  const toggleTitle = `${t("toggleTheme")} (${theme === "dark" ? t("themeLight") : t("themeDark")})`;

  return (
    <aside
      data-pane="sidebar"
      className="flex h-full w-52 shrink-0 flex-col border-r border-border bg-linear-to-b from-surface to-bg"
    >
      <div className="flex h-14 shrink-0 items-center px-4">
        <AppLogo size={26} />
        <span className="ml-2.5 truncate text-[15px] font-semibold tracking-tight">{t("appName")}</span>
      </div>
      <nav className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto p-2">
        {ENTRIES.map(({ id, key, Icon, badge }) => {
          const active = id === currentView;
          const n = count(badge);
          return (
            <button
              key={id}
              type="button"
              data-view={id}
              aria-current={active ? "page" : undefined}
              onClick={() => onNavigate(id)}
              className={`relative flex w-full shrink-0 items-center gap-3 rounded-lg px-3 py-2 text-sm ${
                active ? "bg-surface-2 text-text" : "text-muted hover:bg-surface-2/60 hover:text-text"
              }`}
            >
              {active ? (
                <span aria-hidden="true" className="absolute top-2 bottom-2 left-0 w-0.5 rounded-full bg-accent" />
              ) : null}
              <Icon aria-hidden="true" size={18} className="shrink-0" />
              <span className="min-w-0 flex-1 truncate text-left">{t(key)}</span>
              {n > 0 ? (
                <span
                  data-badge={id}
                  className={`shrink-0 rounded-full px-1.5 text-xs leading-5 font-medium ${
                    active ? "bg-accent text-white" : "bg-surface-2 text-muted"
                  }`}
                >
                  {n}
                </span>
              ) : null}
            </button>
          );
        })}
      </nav>
      <div className="flex shrink-0 items-center gap-2 p-3">
        <span className="min-w-0 flex-1 truncate text-[11px] text-muted">
          v{appVersion} · {MAKER_SITE}
        </span>
        <button
          type="button"
          aria-label={t("toggleTheme")}
          title={toggleTitle}
          onClick={onToggleTheme}
          className="grid size-8 shrink-0 place-items-center rounded-lg border border-border bg-surface-2 text-muted hover:text-text"
        >
          {theme === "dark" ? <Sun aria-hidden="true" size={16} /> : <Moon aria-hidden="true" size={16} />}
        </button>
      </div>
    </aside>
  );
}
