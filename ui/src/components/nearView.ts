/**
 * Tells each element it watches, once, that it has come within a pane's height of what its
 * scrolling pane shows: a long list draws its parts only when they may soon be seen. One
 * observer serves every element of the list.
 */
export class NearView {
  private observer: IntersectionObserver | null = null;
  private readonly waiting = new Map<Element, () => void>();

  /** Calls `near` once `element` is near the view; the returned function stops the watch. */
  watch(element: Element, near: () => void): () => void {
    if (typeof IntersectionObserver === "undefined") {
      near();
      return () => {};
    }
    // The pane is found once, from the first element: every part of the list scrolls in it.
    this.observer ??= new IntersectionObserver((entries) => this.seen(entries), {
      root: scrollingPane(element),
      rootMargin: "100% 0px",
    });
    this.waiting.set(element, near);
    this.observer.observe(element);
    return () => {
      this.waiting.delete(element);
      this.observer?.unobserve(element);
    };
  }

  stop(): void {
    this.observer?.disconnect();
    this.observer = null;
    this.waiting.clear();
  }

  private seen(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      const near = this.waiting.get(entry.target);
      if (!near) continue;
      // A box not yet laid out (inside content the browser skips) sits at its container's
      // corner with no height: asked again, the observer answers once it has its place.
      if (entry.boundingClientRect.height === 0) {
        this.observer?.unobserve(entry.target);
        this.observer?.observe(entry.target);
        continue;
      }
      this.waiting.delete(entry.target);
      this.observer?.unobserve(entry.target);
      near();
    }
  }
}

/**
 * The nearest ancestor that scrolls, or none for the window's own view. The margin around the
 * view is the pane's: around the window's, a pane's clipping would cut it off.
 */
function scrollingPane(element: Element): Element | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === "auto" || overflowY === "scroll") return node;
  }
  return null;
}
