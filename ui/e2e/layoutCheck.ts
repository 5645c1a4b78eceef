import type { Page } from "playwright-core";
import { expect } from "vitest";

export interface LayoutOptions {
  /** Boxes whose rows may lie below their fold; only the sides count for what is inside them. */
  clipped: string;
  /** Panes that must not scroll sideways. */
  panes: string;
}

export interface LayoutMeasure {
  documentScrolls: boolean;
  navScrolls: boolean;
  sideways: boolean;
  outside: string[];
  overflowing: string[];
}

/** What of the page sticks out of the window, scrolls, or is cut without an ellipsis. */
export function measureLayout(page: Page, options: LayoutOptions): Promise<LayoutMeasure> {
  return page.evaluate(({ clipped, panes }) => {
    const doc = document.documentElement;
    const nav = document.querySelector("nav");
    const outside = [...document.querySelectorAll("body *")].filter((el) => {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return false;
      // Decoration (the glow's soft halo) may fade out past the window's edge.
      if (el.closest('[aria-hidden="true"]')) return false;
      return r.left < -1 || r.right > innerWidth + 1 || (!el.closest(clipped) && r.bottom > innerHeight + 1);
    });
    // A text wider than its own box is cut without an ellipsis.
    const overflowing = [...document.querySelectorAll<HTMLElement>("body *")].filter(
      (el) =>
        el.scrollWidth > el.clientWidth + 1 &&
        getComputedStyle(el).overflowX !== "visible" &&
        getComputedStyle(el).textOverflow !== "ellipsis" &&
        el.tagName !== "INPUT" &&
        !el.closest('[aria-hidden="true"]'),
    );
    return {
      documentScrolls: doc.scrollHeight > doc.clientHeight || doc.scrollWidth > doc.clientWidth,
      navScrolls: nav !== null && nav.scrollHeight > nav.clientHeight,
      sideways: [...document.querySelectorAll<HTMLElement>(panes)].some((el) => el.scrollWidth > el.clientWidth),
      outside: outside.map((el) => el.tagName + (el.className ? `.${String(el.className).split(" ")[0]}` : "")),
      overflowing: overflowing.map((el) => `${el.tagName}:${(el.textContent ?? "").slice(0, 30)}`),
    };
  }, options);
}

/**
 * Waits until these parts of the layout measure, taken together, are as expected. A scene
 * waits for what it shows before this; the layout around it (a list filled, a box grown to
 * its text) may still be settling when it appears.
 */
export async function expectLayout<K extends keyof LayoutMeasure>(
  page: Page,
  options: LayoutOptions,
  expected: Pick<LayoutMeasure, K>,
): Promise<void> {
  const keys = Object.keys(expected) as K[];
  await expect
    .poll(async () => {
      const measured = await measureLayout(page, options);
      return Object.fromEntries(keys.map((k) => [k, measured[k]]));
    })
    .toEqual(expected);
}
