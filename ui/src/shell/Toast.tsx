import type { AppNotice } from "../bridge";

/** The notice in the top right corner; clicks pass through it. */
export function Toast({ notice }: { notice: AppNotice }) {
  return (
    <div
      role="status"
      data-toast
      className="pointer-events-none fixed top-4 right-4 z-70 w-max max-w-[min(24rem,calc(100vw-2rem))] rounded-xl border border-border bg-surface px-4 py-3 shadow-(--shadow)"
    >
      <div className="text-sm font-medium break-words">{notice.title}</div>
      <div className="text-xs break-words text-muted">{notice.body}</div>
    </div>
  );
}
