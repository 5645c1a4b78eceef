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
 * Reordering a list by dragging a row's handle. Rows carry `data-reorder-id`; the list is
 * rearranged live as the pointer enters other rows. A focused handle also moves its row with
 * the arrow keys, for those who do not use a pointer.
 */
export function useReorder(ids: readonly string[], onReorder: (next: string[]) => void) {
  const [dragId, setDragId] = useState<string | null>(null);
  // Refreshed on every render, so a drag in progress works on the current order.
  const idsRef = useRef(ids);
  const reorderRef = useRef(onReorder);
  idsRef.current = ids;
  reorderRef.current = onReorder;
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
      if (!target || target === current) return;
      const next = moveTo(idsRef.current, current, target);
      if (next) reorderRef.current(next);
    };
    const end = () => {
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
    if (next) reorderRef.current(next);
  }, []);

  return { dragId, startDrag, handleKeyDown };
}
