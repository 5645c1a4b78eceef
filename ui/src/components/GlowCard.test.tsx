import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { GlowCard } from "./GlowCard";

describe("GlowCard", () => {
  it("draws three colour layers, each a halo and a line of four edges, under the body", () => {
    const html = renderToStaticMarkup(<GlowCard width="medium">box</GlowCard>);
    const edges = ["top", "bottom", "left", "right"].map((e) => `<div class="glow-edge glow-${e}"></div>`).join("");
    expect(html).toBe(
      '<div class="glow-wrap" data-width="medium">' +
        ["glow-youtube", "glow-instagram", "glow-blue"]
          .map(
            (p) =>
              `<div class="glow-layer ${p}" aria-hidden="true"><canvas class="glow-halo"></canvas>` +
              `<div class="glow-line">${edges}</div></div>`,
          )
          .join("") +
        '<div class="glow-inner">box</div></div>',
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
