import { Store } from "./store";

/** The page's views, one shown at a time. */
export type ViewId = "home" | "downloads" | "history" | "schedule" | "watch" | "tools" | "settings" | "about";

/** The view shown. */
export class ViewStore extends Store<ViewId> {
  constructor() {
    super("home");
  }
}
