import type { ReactNode } from "react";
import type { CardGlowWidth } from "../bridge/types";

export interface GlowCardProps {
  /** The setting `cardGlow`; on when absent. */
  glow?: boolean;
  /** The setting `cardGlowWidth`; the stylesheet treats anything else as "thick". */
  width?: CardGlowWidth | string;
  children?: ReactNode;
}

const LAYERS = ["glow-youtube", "glow-instagram", "glow-blue"] as const;

/** The frame of the home page's paste box: a turning colour ring, or a plain card. */
export function GlowCard({ glow = true, width = "thick", children }: GlowCardProps) {
  if (!glow) {
    return (
      <div className="card-plain rounded-2xl border border-border shadow-(--shadow)">
        <div className="rounded-2xl bg-surface p-2">{children}</div>
      </div>
    );
  }
  return (
    <div className="glow-wrap" data-width={width}>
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
