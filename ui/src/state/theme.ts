function prefersDark(): boolean {
  try {
    return typeof window !== "undefined" && window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return false;
  }
}

/** The look a theme setting gives: "system" follows the system, anything unknown is dark. */
export function resolveTheme(theme: string | null | undefined): "dark" | "light" {
  if (theme === "system") return prefersDark() ? "dark" : "light";
  if (theme === "light") return "light";
  return "dark";
}

/** Writes the theme into the root element; other values than "system" go in unchanged. */
export function applyTheme(theme: string): void {
  document.documentElement.setAttribute("data-theme", theme === "system" ? resolveTheme(theme) : theme);
}

export function applyLanguage(language: string): void {
  document.documentElement.lang = language;
}
