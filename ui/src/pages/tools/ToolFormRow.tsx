import type { ReactNode } from "react";

export interface ToolFormRowProps {
  label: string;
  children: ReactNode;
}

/** A label on the left and its control on the right; the whole row labels the control. */
export function ToolFormRow({ label, children }: ToolFormRowProps) {
  return (
    <label className="flex min-w-0 items-center justify-between gap-3 py-1.5">
      <span className="min-w-0 text-sm break-words">{label}</span>
      <span className="shrink-0">{children}</span>
    </label>
  );
}

export const toolFieldClass =
  "h-9 w-28 rounded-lg border border-border bg-surface-2 px-2 text-sm text-text outline-none focus:border-accent";
