import { useEffect, useId, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { overlayLayer } from "./overlayLayer";

export interface DialogFrameProps {
  title: string;
  onClose: () => void;
  children?: ReactNode;
  widthClass?: string;
  bodyClassName?: string;
  footer?: ReactNode;
  asPage?: boolean;
  /**
   * A view of its own (History, Schedules, Watched playlists): the dialog is the body of the
   * main pane, drawn there. Any other dialog opens over the view, in the overlay layer.
   */
  inView?: boolean;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

const DEFAULT_BODY = "min-h-0 flex-1 overflow-y-auto px-5 py-4";
/** Over a view: the body, and its content inside it. */
const OVERLAY_BODY = "min-h-0 flex-1";
const OVERLAY_CONTENT = "px-5 py-4";

/** The frame of every dialog, or of a view laid out as a full page. */
export function DialogFrame(props: DialogFrameProps) {
  return props.asPage ? <PageFrame {...props} /> : <ModalFrame {...props} />;
}

function PageFrame({ title, children, footer }: DialogFrameProps) {
  const titleId = useId();
  return (
    <section aria-labelledby={titleId} className="flex h-full min-h-0 flex-col">
      <header className="shrink-0 border-b border-border px-6 py-4">
        <h1 id={titleId} className="truncate text-lg font-semibold">
          {title}
        </h1>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto w-full max-w-3xl px-6 py-5">{children}</div>
      </div>
      {footer ? (
        <footer className="shrink-0 border-t border-border">
          <div className="mx-auto w-full max-w-3xl px-6 py-3">{footer}</div>
        </footer>
      ) : null}
    </section>
  );
}

/**
 * The last one opened: dialogs over a view are in the overlay layer, in the order they opened,
 * and above the one a view may be.
 */
function topmostModal(): Element | undefined {
  const all = overlayLayer().querySelectorAll('[role="dialog"][aria-modal="true"]');
  const pane = document.querySelector('[data-pane="main"]');
  return all[all.length - 1] ?? pane?.querySelector('[role="dialog"][aria-modal="true"]') ?? undefined;
}

function ModalFrame({ title, onClose, children, widthClass, bodyClassName, footer, inView }: DialogFrameProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const ownBody = inView || bodyClassName !== undefined;

  // Over a view, the body scrolls once its content is taller than the room it has, and not
  // before: a scroller is a layer of its own to the engine, and showing a new one places it
  // among the page's layers, thousands under a long queue. The check runs as the frame is
  // laid out, before it is painted, so the content never shows uncut.
  useLayoutEffect(() => {
    const box = body.current;
    const inner = content.current;
    if (ownBody || !box || !inner) return;
    const check = () => {
      if (inner.offsetHeight <= box.clientHeight) return;
      box.style.overflowY = "auto";
      seen.disconnect();
    };
    const seen = new ResizeObserver(check);
    seen.observe(box);
    seen.observe(inner);
    return () => seen.disconnect();
  }, [ownBody]);

  // Only the topmost dialog answers Escape, one per key press.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape") return;
      if (topmostModal()?.getAttribute("aria-labelledby") === titleId) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose, titleId]);

  // Focus moves into the dialog when it opens and goes back where it was when it closes.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const node = panel.current;
    if (node && !node.contains(document.activeElement)) node.focus({ preventScroll: true });
    return () => {
      const current = document.activeElement;
      const lost = current === null || current === document.body || (node?.contains(current) ?? false);
      if (lost && before?.isConnected) before.focus({ preventScroll: true });
    };
  }, []);

  // Tab and Shift+Tab stay inside the panel.
  const keepFocus = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Tab" || !panel.current) return;
    const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
      (el) => el.getClientRects().length > 0,
    );
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === panel.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };

  // Over a view, the frame fills the overlay layer's cell, in its flow; as a view's body, the
  // main pane's window.
  const frame = (
    <div
      role="presentation"
      className={`${inView ? "fixed inset-0 z-50" : "order-1 min-h-0 min-w-0"} flex items-center justify-center bg-black/55 p-6`}
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={keepFocus}
        className={`flex max-h-[min(860px,92vh,100%)] max-w-full flex-col rounded-2xl border border-border bg-surface shadow-(--shadow) outline-none ${
          widthClass ?? "w-[720px]"
        }`}
      >
        <header className="flex shrink-0 items-center justify-between gap-3 px-5 pt-4 pb-3">
          {/* Wrapped, not cut: a cut is a layer of its own to the engine. */}
          <h2 id={titleId} className="min-w-0 text-base font-semibold break-words">
            {title}
          </h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="grid size-8 shrink-0 place-items-center rounded-lg text-muted hover:bg-surface-2 hover:text-text"
          >
            <X aria-hidden="true" size={18} />
          </button>
        </header>
        {ownBody ? (
          <div className={bodyClassName ?? DEFAULT_BODY}>{children}</div>
        ) : (
          <div ref={body} className={OVERLAY_BODY}>
            <div ref={content} className={OVERLAY_CONTENT}>
              {children}
            </div>
          </div>
        )}
        {footer ? <footer className="shrink-0 border-t border-border px-5 py-3">{footer}</footer> : null}
      </div>
    </div>
  );
  return inView ? frame : createPortal(frame, overlayLayer());
}
