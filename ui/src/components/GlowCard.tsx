import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import type { CardGlowWidth } from "../bridge/types";
import { markFirstView } from "../firstView";

export interface GlowCardProps {
  /** The setting `cardGlow`; on when absent. */
  glow?: boolean;
  /** The setting `cardGlowWidth`; the stylesheet treats anything else as "thick". */
  width?: CardGlowWidth | string;
  children?: ReactNode;
}

const LAYERS = ["glow-youtube", "glow-instagram", "glow-blue"] as const;

/**
 * True while the element is on screen in a visible document; the ring stands
 * still otherwise. Without the browser's observer it counts as shown.
 */
function useShown(ref: RefObject<HTMLElement | null>, active: boolean): boolean {
  const [pageShown, setPageShown] = useState(
    () => typeof document === "undefined" || document.visibilityState !== "hidden",
  );
  const [onScreen, setOnScreen] = useState(true);

  useEffect(() => {
    if (!active) return;
    const update = () => setPageShown(document.visibilityState !== "hidden");
    update();
    document.addEventListener("visibilitychange", update);
    return () => document.removeEventListener("visibilitychange", update);
  }, [active]);

  useEffect(() => {
    const el = ref.current;
    if (!active || !el || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      const last = entries[entries.length - 1];
      if (last) setOnScreen(last.isIntersecting);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, active]);

  return pageShown && onScreen;
}

/** The frame of the home page's paste box: a turning colour ring, or a plain card. */
export function GlowCard({ glow = true, width = "thick", children }: GlowCardProps) {
  const ref = useRef<HTMLDivElement>(null);
  const shown = useShown(ref, glow);

  // The paste box is the home view's heart: once it is up, the first view is.
  useEffect(() => markFirstView(), []);

  if (!glow) {
    return (
      <div className="card-plain rounded-2xl border border-border shadow-(--shadow)">
        <div className="rounded-2xl bg-surface p-2">{children}</div>
      </div>
    );
  }
  return (
    <div ref={ref} className="glow-wrap" data-width={width} data-paused={shown ? undefined : ""}>
      {LAYERS.map((palette) => (
        <div key={palette} className={`glow-layer ${palette}`} aria-hidden="true">
          <div className="glow-halo" />
          <div className="glow-line" />
        </div>
      ))}
      <div className="glow-inner">{children}</div>
    </div>
  );
}
