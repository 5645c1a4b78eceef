import type { AppSettings } from "../bridge";
import { Store } from "./store";

export interface Choice {
  format: string;
  quality: string;
}

/** The format and quality of the next order: the selection dialog's, a new watch's. */
export class ChoiceStore extends Store<Choice> {
  constructor() {
    super({ format: "mp4", quality: "1080" });
  }

  readonly setFormat = (format: string) => this.patch({ format });
  readonly setQuality = (quality: string) => this.patch({ quality });

  /** The choice as the settings give it. */
  readonly takeDefaults = (saved: AppSettings) =>
    this.patch({ format: saved.defaultFormat, quality: saved.defaultQuality });

  /** The Home page's video/audio switch; back to video, a "best" choice takes the preferred quality. */
  readonly setAudioOnly = (audioOnly: boolean, preferred: string | undefined) => {
    if (audioOnly) {
      this.setFormat("mp3");
      return;
    }
    this.patch((c) => ({
      format: "mp4",
      quality: c.quality === "best" && preferred !== undefined && preferred !== "best" ? preferred : c.quality,
    }));
  };
}
