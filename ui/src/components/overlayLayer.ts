let layer: HTMLElement | null = null;

/**
 * The layer over the window that menus, dialogs and the toast are drawn in. It is in the
 * document from the start and contained, so showing or hiding an overlay changes this layer
 * alone: the page under it, thousands of cards included, is neither styled nor laid out again.
 * Kept at hand rather than looked up, as a search would walk every card before it.
 */
export function overlayLayer(): HTMLElement {
  if (!layer?.isConnected) {
    layer = document.createElement("div");
    layer.dataset.overlays = "";
    layer.className = "overlay-layer";
    document.body.append(layer);
  }
  return layer;
}
