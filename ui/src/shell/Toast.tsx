import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import type { AppNotice } from "../bridge";
import { overlayLayer } from "../components/overlayLayer";
import { useStore, type Store } from "../state/store";

const MARGIN = 16;
const STEP = 8;
const CONTROL = 'button, a[href], input, select, textarea, [role="button"], [role="menuitem"], [role="switch"]';

type Spot = { top?: number; bottom?: number; left?: number; right?: number };

const sameSpot = (a: Spot, b: Spot) => a.top === b.top && a.bottom === b.bottom && a.left === b.left && a.right === b.right;

/** The places the toast may take, in order of preference: the top right first. */
function spots(width: number, windowWidth: number): Spot[] {
  const centre = Math.max(MARGIN, Math.round((windowWidth - width) / 2));
  return [
    { top: MARGIN, right: MARGIN },
    { bottom: MARGIN, right: MARGIN },
    { top: MARGIN, left: centre },
    { bottom: MARGIN, left: centre },
    { top: MARGIN, left: MARGIN },
    { bottom: MARGIN, left: MARGIN },
  ];
}

/**
 * The number of points of the box, on a grid, that lie over a control; counted up to `enough`,
 * as a place is of no more use once it covers as many as a better one.
 */
function controlsUnder(x: number, y: number, w: number, h: number, enough: number): number {
  let hits = 0;
  for (let py = y; py < y + h; py += STEP) {
    for (let px = x; px < x + w; px += STEP) {
      if (document.elementFromPoint(px, py)?.closest(CONTROL)) hits += 1;
      if (hits >= enough) return hits;
    }
  }
  return hits;
}

/**
 * The toast of the notices, drawn on its own: a notice draws the toast and nothing of the page
 * under it.
 */
export function ToastHost({ notices }: { notices: Store<AppNotice | null> }) {
  const notice = useStore(notices);
  return notice ? <Toast notice={notice} /> : null;
}

/**
 * The notice in a corner of the window; clicks pass through it. It takes the first place, the
 * top right first, where it covers no control, or else the one where it covers the fewest.
 */
export function Toast({ notice }: { notice: AppNotice }) {
  const box = useRef<HTMLDivElement>(null);
  const [spot, setSpot] = useState<Spot>({ top: MARGIN, right: MARGIN });

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const place = () => {
      const { offsetWidth: w, offsetHeight: h } = el;
      const W = window.innerWidth;
      const H = window.innerHeight;
      let best: Spot | null = null;
      let fewest = Infinity;
      for (const s of spots(w, W)) {
        const x = s.left ?? W - (s.right ?? 0) - w;
        const y = s.top ?? H - (s.bottom ?? 0) - h;
        const hits = controlsUnder(x, y, w, h, fewest);
        if (hits < fewest) {
          best = s;
          fewest = hits;
        }
        if (hits === 0) break;
      }
      const found = best;
      if (found) setSpot((now) => (sameSpot(now, found) ? now : found));
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [notice]);

  // Placed in the overlay layer's cell by its sides, with the margins its place gives.
  const style: CSSProperties = {
    alignSelf: spot.top !== undefined ? "start" : "end",
    justifySelf: spot.left !== undefined ? "start" : "end",
    marginTop: spot.top,
    marginBottom: spot.bottom,
    marginLeft: spot.left,
    marginRight: spot.right,
  };
  return createPortal(
    <div
      ref={box}
      role="status"
      data-toast
      style={style}
      className="pointer-events-none order-2 w-max max-w-[min(24rem,calc(100vw-2rem))] rounded-xl border border-border bg-surface px-4 py-3 shadow-(--shadow)"
    >
      <div className="text-sm font-medium break-words">{notice.title}</div>
      <div className="text-xs break-words text-muted">{notice.body}</div>
    </div>,
    overlayLayer(),
  );
}
