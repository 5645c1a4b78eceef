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

/** True while the window is shown and has the focus. */
const pageInFront = () =>
  typeof document === "undefined" ||
  (document.visibilityState !== "hidden" && (typeof document.hasFocus !== "function" || document.hasFocus()));

/**
 * True while the element is on screen in a visible document of the window that has the focus;
 * the ring stands still otherwise, so a window left in the background costs nothing. Without
 * the browser's observer it counts as shown.
 */
function useShown(ref: RefObject<HTMLElement | null>, active: boolean): boolean {
  const [pageShown, setPageShown] = useState(pageInFront);
  const [onScreen, setOnScreen] = useState(true);

  useEffect(() => {
    if (!active) return;
    const update = () => setPageShown(pageInFront());
    update();
    document.addEventListener("visibilitychange", update);
    window.addEventListener("focus", update);
    window.addEventListener("blur", update);
    return () => {
      document.removeEventListener("visibilitychange", update);
      window.removeEventListener("focus", update);
      window.removeEventListener("blur", update);
    };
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

/** The ring's beat: each step turns it 6 degrees, a full turn in 18 s. */
const STEP_MS = 300;
const STEP_DEG = 6;
/** Red, the warm gradient, then blue: 3 s (10 steps) each, a cycle of 30. */
const CYCLE = 30;
const SPAN = 10;
/** A cross-fade takes 0.6 s: two steps. */
const FADE = 2;

/**
 * One step of the ring: its angle, each colour's opacity (a cross-fade in
 * halves, on the beat) and the one colour that turns; a fading-out colour
 * stands at its last angle, as nothing under it is seen to move.
 */
function glowStep(step: number): { angle: number; opacity: number[]; turning: number } {
  const at = step % CYCLE;
  let turning = 0;
  const opacity = LAYERS.map((_, i) => {
    // Steps since this colour began fading in (3 s apart, 0.6 s early).
    const d = (((at - SPAN * i + FADE) % CYCLE) + CYCLE) % CYCLE;
    if (d >= 1 && d <= SPAN) turning = i;
    if (d < FADE) return d / FADE;
    if (d <= SPAN) return 1;
    if (d < SPAN + FADE) return (SPAN + FADE - d) / FADE;
    return 0;
  });
  return { angle: (step * STEP_DEG) % 360, opacity, turning };
}

const px = (value: string) => parseFloat(value) || 0;

/** The card's shadow as `x y blur colour`, or null when it is none or not that form. */
function parseShadow(text: string): { x: number; y: number; blur: number; colour: string } | null {
  const m = /^\s*(-?[\d.]+)(?:px)?\s+(-?[\d.]+)(?:px)?\s+([\d.]+)(?:px)?\s+(.+?)\s*$/.exec(text);
  return m ? { x: Number(m[1]), y: Number(m[2]), blur: Number(m[3]), colour: m[4] } : null;
}

/**
 * Draws what stands still around the card into each colour's canvas: the
 * card's shadow, then the halo, a rounded box past the card by the spread,
 * blurred and at the halo's strength. Both are drawn as the shadows of shapes
 * held off the canvas, so only their soft shadows land on it. `which` picks
 * the colours to draw.
 */
function drawHalos(wrap: HTMLElement, which: (layer: HTMLElement) => boolean): void {
  // Fractional, as a ring of 1.75px makes the card.
  const { width: w, height: h } = wrap.getBoundingClientRect();
  if (!w || !h) return;
  const style = getComputedStyle(wrap);
  const sigma = px(style.getPropertyValue("--glow-blur"));
  const grow = -px(style.getPropertyValue("--glow-spread"));
  const strength = Number(style.getPropertyValue("--glow-halo-o")) || 0;
  const radius = px(style.borderTopLeftRadius);
  const shadow = parseShadow(style.getPropertyValue("--shadow"));
  // Past three deviations a blur is too faint to see, so nothing is cut.
  const reach = Math.ceil(
    Math.max(grow + 3 * sigma, shadow ? Math.max(Math.abs(shadow.x), Math.abs(shadow.y)) + 1.5 * shadow.blur : 0),
  );
  const scale = window.devicePixelRatio || 1;
  for (const layer of wrap.querySelectorAll<HTMLElement>(".glow-layer")) {
    if (!which(layer)) continue;
    const canvas = layer.querySelector<HTMLCanvasElement>("canvas.glow-halo");
    if (!canvas) continue;
    Object.assign(canvas.style, {
      left: `${-reach}px`,
      top: `${-reach}px`,
      width: `${w + 2 * reach}px`,
      height: `${h + 2 * reach}px`,
    });
    canvas.width = Math.round((w + 2 * reach) * scale);
    canvas.height = Math.round((h + 2 * reach) * scale);
    const ctx = canvas.getContext("2d");
    if (!ctx) continue;
    // Shadow offsets and blurs are in device pixels whatever the transform.
    const away = canvas.width + canvas.height;
    const rounded = (x: number, y: number, bw: number, bh: number, r: number) => {
      ctx.beginPath();
      ctx.roundRect((x + reach) * scale - away, (y + reach) * scale, bw * scale, bh * scale, r * scale);
      ctx.fill();
    };
    ctx.fillStyle = "#000";
    if (shadow) {
      ctx.shadowColor = shadow.colour;
      ctx.shadowBlur = shadow.blur * scale;
      ctx.shadowOffsetX = away + shadow.x * scale;
      ctx.shadowOffsetY = shadow.y * scale;
      rounded(0, 0, w, h, radius);
    }
    ctx.globalAlpha = strength;
    ctx.shadowColor = getComputedStyle(layer).getPropertyValue("--glow-halo").trim() || "transparent";
    ctx.shadowBlur = 2 * sigma * scale;
    ctx.shadowOffsetX = away;
    ctx.shadowOffsetY = 0;
    rounded(-grow, -grow, w + 2 * grow, h + 2 * grow, radius + grow);
    ctx.globalAlpha = 1;
  }
}

/** True when the page can draw into a canvas (not so in the unit tests' document). */
function canDraw(): boolean {
  return typeof navigator !== "undefined" && !/jsdom/i.test(navigator.userAgent);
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
  const step = useRef(0);
  const shown = useShown(ref, glow);
  const reduced = useReducedMotion();

  // The paste box is the home view's heart: once it is up, the first view is.
  useEffect(() => markFirstView(), []);

  // The still part is drawn again only when what it depends on changes: the
  // card's size, the width setting, the theme, the screen's scale.
  useEffect(() => {
    const wrap = ref.current;
    if (!glow || !wrap || !canDraw()) return;
    // The colour on screen at once; the others a moment later, as they are
    // seconds away from showing and the first view should not wait for them.
    const showing = (layer: HTMLElement) => getComputedStyle(layer).visibility !== "hidden";
    let frame = 0;
    let later: ReturnType<typeof setTimeout> | undefined;
    const draw = () => {
      // The rest are those not drawn now, whether or not they show by then.
      const rest = [...wrap.querySelectorAll<HTMLElement>(".glow-layer")].filter((layer) => !showing(layer));
      drawHalos(wrap, (layer) => !rest.includes(layer));
      clearTimeout(later);
      later = setTimeout(() => drawHalos(wrap, (layer) => rest.includes(layer)), 250);
    };
    const redraw = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(draw);
    };
    draw();
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(redraw);
    resized?.observe(wrap);
    const themed = new MutationObserver(redraw);
    themed.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    const scale = matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    scale.addEventListener("change", redraw);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(later);
      resized?.disconnect();
      themed.disconnect();
      scale.removeEventListener("change", redraw);
    };
  }, [glow, width]);

  // Steps by a timer rather than by style animations: cheaper on a web view
  // that paints in software. Under reduced motion the ring stands red.
  const running = glow && shown && !reduced;
  useEffect(() => {
    const wrap = ref.current;
    if (!glow || !wrap) return;
    const layers = [...wrap.querySelectorAll<HTMLElement>(".glow-layer")];
    // A cross-fade fades the line's edges, a few thin strips; the halo, which
    // spans far more, changes colour once, in the middle of the fade.
    const apply = () => {
      const { angle, opacity, turning } = glowStep(step.current);
      layers.forEach((layer, i) => {
        const o = String(opacity[i]);
        if (layer.style.getPropertyValue("--glow-fade") !== o) layer.style.setProperty("--glow-fade", o);
        const v = opacity[i] > 0 ? "visible" : "hidden";
        if (layer.style.visibility !== v) layer.style.visibility = v;
        const halo = layer.querySelector<HTMLElement>(".glow-halo");
        const h = i === turning ? "visible" : "hidden";
        if (halo && halo.style.visibility !== h) halo.style.visibility = h;
      });
      layers[turning].style.setProperty("--glow-angle", `${angle}deg`);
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
  return (
    <div ref={ref} className="glow-wrap" data-width={width} data-paused={shown ? undefined : ""}>
      {LAYERS.map((palette) => (
        <div key={palette} className={`glow-layer ${palette}`} aria-hidden="true">
          <canvas className="glow-halo" />
          <div className="glow-line">
            <div className="glow-edge glow-top" />
            <div className="glow-edge glow-bottom" />
            <div className="glow-edge glow-left" />
            <div className="glow-edge glow-right" />
          </div>
        </div>
      ))}
      <div className="glow-inner">{children}</div>
    </div>
  );
}
