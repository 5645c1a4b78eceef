import type { AppNotice } from "../bridge";
import { Store } from "./store";

const TOAST_MS = 4000;

/** The toast: one notice at a time, each shown for its own full four seconds. */
export class NoticesStore extends Store<AppNotice | null> {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    super(null);
  }

  readonly showToast = (title: string, body: string) => {
    if (this.timer !== null) clearTimeout(this.timer);
    this.set({ title, body });
    this.timer = setTimeout(() => {
      this.timer = null;
      this.set(null);
    }, TOAST_MS);
  };
}
