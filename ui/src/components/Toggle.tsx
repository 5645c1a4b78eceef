export interface ToggleProps {
  checked: boolean;
  onChange: (next: boolean) => void;
  label: string;
  disabled?: boolean;
}

export function Toggle({ checked, onChange, label, disabled = false }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={`relative inline-block h-6 w-11 shrink-0 rounded-full transition-colors disabled:pointer-events-none disabled:opacity-50 ${
        checked ? "bg-text" : "bg-surface-2 ring-1 ring-border ring-inset"
      }`}
    >
      <span
        aria-hidden="true"
        className={`absolute top-0.5 left-0.5 size-5 rounded-full transition-transform ${
          checked ? "translate-x-5 bg-bg" : "translate-x-0 bg-muted"
        }`}
      />
    </button>
  );
}
