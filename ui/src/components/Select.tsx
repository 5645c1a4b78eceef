import type { ReactNode } from "react";

export interface SelectProps {
  value: string;
  onChange: (value: string) => void;
  label: string;
  children: ReactNode;
  className?: string;
}

/** A native drop-down list. */
export function Select({ value, onChange, label, children, className = "" }: SelectProps) {
  return (
    <select
      aria-label={label}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      className={`h-9 min-w-28 rounded-lg border border-border bg-surface-2 px-2 text-sm text-text ${className}`}
    >
      {children}
    </select>
  );
}
