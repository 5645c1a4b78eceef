import { useCallback, useEffect, useRef, useState } from "react";
import type { KeyboardEvent, PointerEvent as ReactPointerEvent } from "react";

/** Moves `id` to the place `target` holds; the rows between shift by one. */
export function moveTo(ids: readonly string[], id: string, target: string): string[] | null {
  const from = ids.indexOf(id);
  const to = ids.indexOf(target);
  if (from < 0 || to < 0 || from === to) return null;
  const next = [...ids];
  next.splice(from, 1);
  next.splice(to, 0, id);
  return next;
}

/**
 * Whether the pointer at `y` has crossed the middle of the target row, coming from the side
 * the dragged row lies on. Until then the row stays put: a short row dragged onto a tall one
 * would otherwise land under the pointer again and move back on the next move.
 */
export function crossedMiddle(from: number, to: number, y: number, row: { top: number; height: number }): boolean {
  const middle = row.top + row.height / 2;
  return to > from ? y >= middle : y <= middle;
}

export interface ReorderOptions {
  /** Rows that may trade places; a grouped list keeps each row inside its group. */
  sameGroup?: (a: string, b: string) => boolean;
}

/**
 * Reordering a list by dragging a row's handle. Rows carry `data-reorder-id`; the list is
 * rearranged live as the pointer crosses the middle of other rows. A focused handle also moves
 * its row with the arrow keys, for those who do not use a pointer.
 */
export function useReorder(ids: readonly string[], onReorder: (next: string[]) => void, options: ReorderOptions = {}) {
  const [dragId, setDragId] = useState<string | null>(null);
  // Refreshed on every render, so a drag in progress works on the current order.
  const idsRef = useRef(ids);
  const reorderRef = useRef(onReorder);
  const groupRef = useRef(options.sameGroup);
  idsRef.current = ids;
  reorderRef.current = onReorder;
  groupRef.current = options.sameGroup;
  const dragging = useRef<string | null>(null);
  const stop = useRef<(() => void) | null>(null);

  useEffect(() => () => stop.current?.(), []);

  const startDrag = useCallback((id: string, event: ReactPointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    stop.current?.();
    dragging.current = id;
    setDragId(id);
    const body = document.body.style;
    body.userSelect = "none";
    body.cursor = "grabbing";

    const move = (e: PointerEvent) => {
      const current = dragging.current;
      if (current === null) return;
      const row = document.elementFromPoint(e.clientX, e.clientY)?.closest("[data-reorder-id]");
      const target = row?.getAttribute("data-reorder-id");
      if (!row || !target || target === current) return;
      if (groupRef.current && !groupRef.current(current, target)) return;
      const list = idsRef.current;
      const box = row.getBoundingClientRect();
      if (!crossedMiddle(list.indexOf(current), list.indexOf(target), e.clientY, box)) return;
      const next = moveTo(list, current, target);
      if (next) reorderRef.current(next);
    };
    // The release ends the drag, and the click that the browser makes of the press and the
    // release must not reach the row (a finished download's card would open its file). When
    // the release makes no click, the next press lets clicks through again.
    const letClicksThrough = () => {
      window.removeEventListener("click", swallowClick, true);
      window.removeEventListener("pointerdown", letClicksThrough, true);
    };
    const swallowClick = (e: MouseEvent) => {
      e.stopPropagation();
      e.preventDefault();
      letClicksThrough();
    };
    const end = () => {
      window.addEventListener("click", swallowClick, true);
      window.addEventListener("pointerdown", letClicksThrough, true);
      dragging.current = null;
      setDragId(null);
      body.userSelect = "";
      body.cursor = "";
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      stop.current = null;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    stop.current = end;
  }, []);

  /** Arrow Up and Down on a handle move its row by one place. */
  const handleKeyDown = useCallback((id: string, event: KeyboardEvent) => {
    const step = event.key === "ArrowUp" ? -1 : event.key === "ArrowDown" ? 1 : 0;
    if (step === 0) return;
    event.preventDefault();
    const list = idsRef.current;
    const from = list.indexOf(id);
    const target = list[from + step];
    if (from < 0 || target === undefined) return;
    const next = moveTo(list, id, target);
    if (!next) return;
    const handle = event.currentTarget as HTMLElement | null;
    reorderRef.current(next);
    // A row drawn anew in its new place loses the focus; its handle takes it back.
    requestAnimationFrame(() => {
      if (handle?.isConnected || document.activeElement !== document.body) return;
      const row = [...document.querySelectorAll("[data-reorder-id]")].find((el) => el.getAttribute("data-reorder-id") === id);
      row?.querySelector<HTMLElement>('button[aria-label]')?.focus();
    });
  }, []);

  return { dragId, startDrag, handleKeyDown };
}
