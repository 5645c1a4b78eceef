import { useState, type KeyboardEvent } from "react";

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta"]);

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The accelerator for a key press, or null when the press is no usable combination. */
export function acceleratorFromKey(event: KeyLike): string | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  let main: string | null = null;
  // Letters and digits by key position, so the layout does not change the shortcut.
  if (/^Key[A-Z]$/.test(event.code)) main = event.code.slice(3);
  else if (/^Digit[0-9]$/.test(event.code)) main = event.code.slice(5);
  else if (/^F([1-9]|1[0-2])$/.test(event.key)) main = event.key;
  if (main === null) return null;
  const parts: string[] = [];
  if (event.ctrlKey || event.metaKey) parts.push("CommandOrControl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (parts.length === 0) return null;
  return [...parts, main].join("+");
}

/** An accelerator as shown to the user: "Ctrl + Shift + D". */
export function acceleratorLabel(accelerator: string): string {
  return accelerator.replace("CommandOrControl", "Ctrl").split("+").join(" + ");
}

export interface ShortcutFieldProps {
  value: string;
  label: string;
  recordLabel: string;
  pressLabel: string;
  disabled?: boolean;
  onChange: (accelerator: string) => void;
}

export function ShortcutField({ value, label, recordLabel, pressLabel, disabled = false, onChange }: ShortcutFieldProps) {
  const [recording, setRecording] = useState(false);
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!recording) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.key === "Escape") {
      setRecording(false);
      return;
    }
    const accelerator = acceleratorFromKey(event);
    if (accelerator !== null) {
      onChange(accelerator);
      setRecording(false);
    }
  };
  return (
    <div className="flex items-center gap-2">
      <span
        data-shortcut-keys
        className={`inline-block min-w-36 rounded-md border px-2 py-1 text-center font-mono text-xs whitespace-nowrap ${
          recording ? "border-accent text-accent" : "border-border bg-surface-2"
        }`}
      >
        {recording ? pressLabel : acceleratorLabel(value)}
      </span>
      <button
        type="button"
        aria-label={`${recordLabel}: ${label}`}
        aria-pressed={recording}
        disabled={disabled}
        onClick={() => setRecording(true)}
        onBlur={() => setRecording(false)}
        onKeyDown={onKeyDown}
        className="rounded-lg border border-border px-3 py-1.5 text-sm whitespace-nowrap hover:bg-surface-2 disabled:opacity-50"
      >
        {recordLabel}
      </button>
    </div>
  );
}
