import { AppShell } from "./AppShell";

/** The page's root: the shell and nothing else. */
export function App() {
  return <AppShell />;
}
