import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { GlowCard } from "./GlowCard";

describe("GlowCard", () => {
  it("draws the three colours in one box, under the body", () => {
    const html = renderToStaticMarkup(<GlowCard width="medium">box</GlowCard>);
    expect(html).toBe(
      '<div class="glow-wrap" data-width="medium"><div class="glow-box" aria-hidden="true">' +
        ["glow-youtube", "glow-instagram", "glow-blue"].map((p) => `<div class="glow-layer ${p}"></div>`).join("") +
        '</div><div class="glow-inner">box</div></div>',
    );
  });

  it("is thick when no width is given", () => {
    expect(renderToStaticMarkup(<GlowCard />)).toContain('data-width="thick"');
  });

  it("is a plain card without layers when the glow is off", () => {
    const html = renderToStaticMarkup(<GlowCard glow={false}>box</GlowCard>);
    expect(html).not.toContain("glow-");
    expect(html).toContain("box");
  });
});
