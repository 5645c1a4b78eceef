/** The name of the performance mark set once the page's first view is on screen. */
export const FIRST_VIEW_MARK = "first-view";

let marked = false;

/**
 * Marks the first view as shown: after the frame that draws it has been
 * painted (the next frame's callback runs once the current one is out). Only
 * the first call counts; the window benchmark reads the mark.
 */
export function markFirstView(): void {
  if (marked || typeof performance === "undefined" || typeof requestAnimationFrame === "undefined")
    return;
  marked = true;
  requestAnimationFrame(() => setTimeout(() => performance.mark(FIRST_VIEW_MARK), 0));
}
