import type { ReactNode } from "react";

export interface SettingRowProps {
  label: string;
  hint?: string;
  children: ReactNode;
}

/** A label block on the left and its control on the right. */
export function SettingRow({ label, hint, children }: SettingRowProps) {
  return (
    <div className="flex items-center justify-between gap-4 border-b border-border py-2.5 last:border-b-0">
      <div className="min-w-0 shrink">
        <div className="text-sm break-words">{label}</div>
        {hint ? <div className="text-xs break-words text-muted">{hint}</div> : null}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}
