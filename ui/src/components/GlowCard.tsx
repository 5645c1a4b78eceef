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

/** The ring's beat: each step turns it 4 degrees, a full turn in 18 s. */
const STEP_MS = 200;
/** Red, the warm gradient, then blue: 3 s each, a cycle of 45 steps. */
const CYCLE = 45;

/**
 * One step of the ring: its angle, each colour's opacity (a 0.6 s cross-fade
 * in thirds, on the beat) and the one colour that turns; a fading-out colour
 * stands at its last angle, as nothing under it is seen to move.
 */
function glowStep(step: number): { angle: number; opacity: number[]; turning: number } {
  const at = step % CYCLE;
  let turning = 0;
  const opacity = LAYERS.map((_, i) => {
    // Steps since this colour began fading in (3 s apart, 0.6 s early).
    const d = (((at - 15 * i + 3) % CYCLE) + CYCLE) % CYCLE;
    if (d >= 1 && d <= 15) turning = i;
    if (d < 3) return d / 3;
    if (d <= 15) return 1;
    if (d < 18) return (18 - d) / 3;
    return 0;
  });
  return { angle: (step % (2 * CYCLE)) * 4, opacity, turning };
}

function useReducedMotion(): boolean {
  const query = "(prefers-reduced-motion: reduce)";
  const [reduced, setReduced] = useState(
    () => typeof matchMedia !== "undefined" && matchMedia(query).matches,
  );
  useEffect(() => {
    if (typeof matchMedia === "undefined") return;
    const list = matchMedia(query);
    const update = () => setReduced(list.matches);
    update();
    list.addEventListener("change", update);
    return () => list.removeEventListener("change", update);
  }, []);
  return reduced;
}

/** The frame of the home page's paste box: a turning colour ring, or a plain card. */
export function GlowCard({ glow = true, width = "thick", children }: GlowCardProps) {
  const ref = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const step = useRef(0);
  const shown = useShown(ref, glow);
  const reduced = useReducedMotion();
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);

  // The paste box is the home view's heart: once it is up, the first view is.
  useEffect(() => markFirstView(), []);

  // The ring's box gets the card's size in pixels, so a step redraws that box
  // and nothing around it.
  useEffect(() => {
    const el = ref.current;
    if (!glow || !el) return;
    const measure = () => {
      const next = { w: el.offsetWidth, h: el.offsetHeight };
      setSize((old) => (old && old.w === next.w && old.h === next.h ? old : next));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [glow]);

  // Steps by a timer rather than by style animations: cheaper on a web view
  // that paints in software. Under reduced motion the ring stands red.
  const running = glow && shown && !reduced;
  useEffect(() => {
    const box = boxRef.current;
    if (!glow || !box) return;
    const layers = [...box.children] as HTMLElement[];
    const apply = () => {
      const { angle, opacity, turning } = glowStep(step.current);
      layers.forEach((layer, i) => {
        const o = String(opacity[i]);
        if (layer.style.opacity !== o) layer.style.opacity = o;
        const v = opacity[i] > 0 ? "visible" : "hidden";
        if (layer.style.visibility !== v) layer.style.visibility = v;
      });
      layers[turning].style.transform = `rotate(${angle}deg)`;
    };
    if (reduced) step.current = 0;
    apply();
    if (!running) return;
    const timer = setInterval(() => {
      step.current += 1;
      apply();
    }, STEP_MS);
    return () => clearInterval(timer);
  }, [glow, running, reduced]);

  if (!glow) {
    return (
      <div className="card-plain rounded-2xl border border-border shadow-(--shadow)">
        <div className="rounded-2xl bg-surface p-2">{children}</div>
      </div>
    );
  }
  const boxSize = size
    ? {
        width: `calc(${size.w}px + 2 * (var(--glow-reach) - var(--glow-spread)))`,
        height: `calc(${size.h}px + 2 * (var(--glow-reach) - var(--glow-spread)))`,
      }
    : undefined;
  return (
    <div ref={ref} className="glow-wrap" data-width={width} data-paused={shown ? undefined : ""}>
      <div ref={boxRef} className="glow-box" style={boxSize} aria-hidden="true">
        {LAYERS.map((palette) => (
          <div key={palette} className={`glow-layer ${palette}`} />
        ))}
      </div>
      <div className="glow-inner">{children}</div>
    </div>
  );
}
